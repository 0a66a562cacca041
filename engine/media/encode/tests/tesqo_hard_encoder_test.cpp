// The hardware encoder over the compression session stand-in: streams that ffprobe reads back,
// the crop of native buffers, HEVC availability, session resets, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/core/rtc/ClockHook.h"
#include "engine/core/rtc/DeviceStatusStore.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/TesqoHardEncoder.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"

namespace zerivo::nerbo {
namespace {

using encode_test::RecordingCallback;
using Session = VirtualCompressionSession;

std::atomic<int64_t> g_now_us{1'000'000'000};
int64_t TestNow() {
    return g_now_us.load();
}

// Installs the test clock and puts the platform settings back at the end.
class HardEncoderTest : public ::testing::Test {
  protected:
    void SetUp() override { avbase::SetClockHook(&TestNow); }
    void TearDown() override {
        avbase::SetClockHook(nullptr);
        Session::SetAvailable(true);
        Session::SetHevcAvailable(true);
        Session::SetSystemVersion(1700);
        avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusAppBackground, false);
    }
    static void Advance(int64_t ms) { g_now_us.fetch_add(ms * 1000); }

    static VideoCodecSettings Settings(int32_t codec, uint16_t w = 320, uint16_t h = 240) {
        VideoCodecSettings s;
        s.width = w;
        s.height = h;
        s.startBitrateKbps = 800;
        s.frameRate = 25;
        s.keyFrameInterval = 1;
        s.codecType = codec;
        s.profileIndex = 3;
        s.hevcFallback = 1;
        return s;
    }
    // A moving I420 picture with capture time `ms`.
    static std::shared_ptr<EncoderInputFrame> I420(uint32_t w, uint32_t h, int64_t ms) {
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t size = size_t(w) * h + 2 * size_t(cw) * ch;
        MallocBytes bytes = AllocateMallocBytes(size);
        uint8_t* const luma = bytes.get();
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* const row = luma + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(x + y + ms / 40 * 3);
        }
        std::memset(luma + size_t(w) * h, 128, 2 * size_t(cw) * ch);
        auto frame = std::make_shared<EncoderInputFrame>(
            std::move(bytes), uint32_t(size),
            EncoderInputFrame::Strides{int32_t(w), int32_t(cw), int32_t(cw), 0}, w, h,
            kEncoderInputI420, 0);
        frame->timeMs = ms;
        frame->timeUs = ms * 1000;
        return frame;
    }
    // A native two-plane buffer of the source size, declared at the encode size.
    static std::shared_ptr<EncoderInputFrame> Native(size_t sw, size_t sh, uint32_t w, uint32_t h,
                                                     int64_t ms) {
        auto buffer = platform::PixelBuffer::Create(sw, sh, platform::PixelFormat::kNV12VideoRange);
        auto frame =
            std::make_shared<EncoderInputFrame>(buffer, uint32_t(sw * sh * 3 / 2), w, h, 0);
        frame->timeMs = ms;
        frame->timeUs = ms * 1000;
        return frame;
    }
    // Encodes `frames` I420 pictures 40 ms apart (the clock moving with them), then flushes.
    static void EncodeRun(TesqoHardEncoder& encoder, int frames, int64_t firstMs = 0,
                          uint32_t w = 320, uint32_t h = 240) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(encoder.Encode(I420(w, h, firstMs + i * 40), kEncodeRequestFrame), 0) << i;
            Advance(40);
        }
        ASSERT_EQ(encoder.Flush(), 0);
    }
};

TEST_F(HardEncoderTest, SessionPropertiesMapOntoOptionsOrAnswerAnError) {
    std::unique_ptr<Session> session;
    Session::Config config{320, 240, Session::Codec::kH264, false};
    ASSERT_EQ(Session::Create(
                  config, [](auto...) {}, &session),
              0);
    struct Case {
        const char* key;
        Session::PropertyValue value;
        int32_t status;
    };
    const int32_t bad = Session::kErrorPropertyNotSupported;
    const Case cases[] = {
        {kCompressionPropertyRealTime, true, 0},
        {kCompressionPropertyRealTime, int64_t{1}, bad},
        {kCompressionPropertyProfileLevel, std::string(kProfileLevelH264High), 0},
        {kCompressionPropertyProfileLevel, std::string(kProfileLevelHevcMain), bad},
        {kCompressionPropertyAverageBitRate, int64_t{2000000}, 0},
        {kCompressionPropertyAverageBitRate, int64_t{-1}, bad},
        {kCompressionPropertyExpectedFrameRate, 29.97, 0},
        {kCompressionPropertyMaxKeyFrameIntervalDuration, int64_t{2}, 0},
        {kCompressionPropertyDataRateLimits, std::vector<int64_t>{250000, 1}, 0},
        {kCompressionPropertyDataRateLimits, std::vector<int64_t>{1}, bad},
        {kCompressionPropertyMaxAllowedFrameQP, int64_t{60}, bad},
        {kCompressionPropertyYCbCrMatrix, std::string(platform::kYCbCrMatrixBT709), 0},
        {kCompressionPropertyYCbCrMatrix, std::string("nonsense"), bad},
        {kCompressionPropertyColorPrimaries, std::string(kColorPrimariesBT2020), 0},
        {"NoSuchKey", true, bad},
    };
    for (const Case& c : cases) EXPECT_EQ(session->SetProperty(c.key, c.value), c.status) << c.key;
    auto pool = session->GetPixelBufferPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetPixelBufferAttributes().format, platform::PixelFormat::kNV12VideoRange);
    session->Invalidate();
    EXPECT_EQ(session->GetPixelBufferPool(), nullptr);
    EXPECT_EQ(session->SetProperty(kCompressionPropertyRealTime, true),
              Session::kErrorInvalidSession);

    // Creation: odd or tiny sizes, a missing path, HEVC refused alone.
    EXPECT_EQ(Session::Create(
                  {321, 240, Session::Codec::kH264, false}, [](auto...) {}, &session),
              Session::kErrorParameter);
    Session::SetHevcAvailable(false);
    EXPECT_EQ(Session::Create(
                  {320, 240, Session::Codec::kHevc, false}, [](auto...) {}, &session),
              Session::kErrorNotAvailable);
    EXPECT_EQ(Session::Create(
                  config, [](auto...) {}, &session),
              0);
    Session::SetAvailable(false);
    EXPECT_EQ(Session::Create(
                  config, [](auto...) {}, &session),
              Session::kErrorNotAvailable);
}

// Both codecs give decodable streams with the asked profile, a key frame every second (25
// frames), every frame after Flush, and the picture's own codec on each frame.
TEST_F(HardEncoderTest, StreamsDecodeWithKeyFramesByInterval) {
    struct Case {
        int32_t codec;
        const char* file;
        const char* name;
        const char* profile;
    };
    const Case cases[] = {{kCodecTypeH264, "out.h264", "h264", "Main"},
                          {kCodecTypeHevc, "out.hevc", "hevc", "Main"}};
    testkit::TempDir dir;
    for (const Case& c : cases) {
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{c.codec, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        ASSERT_EQ(encoder.InitEncode(Settings(c.codec), kEncoderModeRecording), 0);
        EncodeRun(encoder, 60);
        const auto frames = callback.frames();
        ASSERT_EQ(frames.size(), 60u) << c.name;
        std::vector<size_t> keys;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]->codecType, uint32_t(c.codec));
            EXPECT_EQ(frames[i]->info.fromHardware, 1);
            EXPECT_EQ(frames[i]->info.presentationTimeUs, int64_t(i) * 40000);
            if (frames[i]->frameType == kEncodedFrameKey) keys.push_back(i);
        }
        EXPECT_EQ(keys, (std::vector<size_t>{0, 25, 50})) << c.name;
        if (c.codec == kCodecTypeH264) {
            EXPECT_GT(frames[1]->info.qp, 0);
        }
        EXPECT_EQ(callback.EventCount(kEncoderEventCreate), 1u);
        EXPECT_EQ(callback.EventCount(kEncoderEventFirstFrame), 1u);
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File(c.file), callback.Stream()));
        const auto facts = encode_test::ProbeFrames(dir.File(c.file));
        EXPECT_EQ(facts.codec, c.name);
        EXPECT_EQ(facts.profile, c.profile);
        EXPECT_EQ(facts.frames, 60u);
        EXPECT_EQ(testkit::RunCommand("ffmpeg -nostdin -v error -i " +
                                          testkit::ShellQuote(dir.File(c.file)) + " -f null -",
                                      true)
                      .output,
                  "");
        encoder.Release();
    }
}

// Native buffers are cropped to the encode aspect (centred on a multiple of 4, not moved for a
// difference of 6 pixels or less) and scaled.
TEST_F(HardEncoderTest, NativeBuffersAreCroppedToTheEncodeAspect) {
    struct Case {
        size_t sw, sh;
        TesqoHardEncoder::Crop crop;
    };
    const Case cases[] = {
        {1080, 1920, {0, 0, 1080, 1920}},  {720, 1280, {0, 0, 720, 1280}},
        {1080, 1080, {240, 0, 607, 1080}}, {726, 1280, {0, 0, 720, 1280}},
        {720, 1440, {0, 80, 720, 1280}},
    };
    RecordingCallback callback;
    TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&callback);
    ASSERT_EQ(encoder.InitEncode(Settings(kCodecTypeH264, 720, 1280), kEncoderModeRecording), 0);
    int64_t ms = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(encoder.Encode(Native(c.sw, c.sh, 720, 1280, ms), kEncodeRequestFrame), 0);
        const auto crop = encoder.crop();
        EXPECT_EQ(crop.x, c.crop.x) << c.sw << "x" << c.sh;
        EXPECT_EQ(crop.y, c.crop.y) << c.sw << "x" << c.sh;
        EXPECT_EQ(crop.width, c.crop.width) << c.sw << "x" << c.sh;
        EXPECT_EQ(crop.height, c.crop.height) << c.sw << "x" << c.sh;
        ms += 40;
        Advance(40);
    }
    ASSERT_EQ(encoder.Flush(), 0);
    EXPECT_EQ(callback.frames().size(), std::size(cases));
    // One session for all: the declared size never changed.
    EXPECT_EQ(encoder.sessionsCreated(), 1u);
}

TEST_F(HardEncoderTest, HevcUnavailableFallsBackToH264OnlyWithTheFlag) {
    struct Case {
        bool hevcAvailable;
        int32_t version;
        uint8_t fallback;
        int32_t init;
        int32_t codec;
    };
    const Case cases[] = {
        {true, 1700, 0, 0, kCodecTypeHevc}, {false, 1700, 1, 0, kCodecTypeH264},
        {false, 1700, 0, kEncoderError, 0}, {true, 1000, 1, 0, kCodecTypeH264},
        {true, 1000, 0, kEncoderError, 0},
    };
    for (const Case& c : cases) {
        Session::SetHevcAvailable(c.hevcAvailable);
        Session::SetSystemVersion(c.version);
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeHevc, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        VideoCodecSettings s = Settings(kCodecTypeHevc);
        s.hevcFallback = c.fallback;
        ASSERT_EQ(encoder.InitEncode(s, kEncoderModeRecording), c.init);
        if (c.init != 0) continue;
        EncodeRun(encoder, 3);
        const auto frames = callback.frames();
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& f : frames) EXPECT_EQ(f->codecType, uint32_t(c.codec));
    }
}

// A pause of 2000 ms between Encode calls remakes the session in the modes that keep to the
// clock (the next frame is a key frame); 1999 ms does not. A recording has no pauses: however
// long a frame takes to come, its session stays.
TEST_F(HardEncoderTest, PauseOfTwoSecondsResetsTheSessionOnlyInRealTime) {
    struct Case {
        const char* name;
        int32_t mode;
        bool reset;
    };
    const Case cases[] = {
        {"real time", kEncoderModeRealTime, true},
        {"real-time file", kEncoderModeRealTimeFile, true},
        {"recording", kEncoderModeRecording, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        VideoCodecSettings s = Settings(kCodecTypeH264);
        s.keyFrameInterval = 100;
        ASSERT_EQ(encoder.InitEncode(s, c.mode), 0);
        int64_t ms = 0;
        const auto encode = [&] {
            ASSERT_EQ(encoder.Encode(I420(320, 240, ms), kEncodeRequestFrame), 0);
            ms += 40;
        };
        encode();
        Advance(1999);
        encode();
        EXPECT_EQ(encoder.sessionsCreated(), 1u);
        Advance(2000);
        encode();
        EXPECT_EQ(encoder.sessionsCreated(), c.reset ? 2u : 1u);
        Advance(40);
        encode();
        ASSERT_EQ(encoder.Flush(), 0);
        const auto frames = callback.frames();
        ASSERT_EQ(frames.size(), 4u);
        const uint32_t third = c.reset ? kEncodedFrameKey : kEncodedFrameDelta;
        const uint32_t expected[] = {kEncodedFrameKey, kEncodedFrameDelta, third,
                                     kEncodedFrameDelta};
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i]->frameType, expected[i]) << i;
    }
}

// A recording's stream does not depend on the machine's speed: the same pictures, Encode called
// on time (40 ms apart) or on a machine that takes seconds per picture, give the same bytes, with
// a key frame every 25 pictures (1 s at 25 fps).
TEST_F(HardEncoderTest, RecordingGivesTheSameStreamHoweverLongFramesTakeToCome) {
    std::vector<uint8_t> streams[2];
    const int64_t gaps[] = {40, 3000};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(gaps[run]);
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        ASSERT_EQ(encoder.InitEncode(Settings(kCodecTypeH264), kEncoderModeRecording), 0);
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(encoder.Encode(I420(320, 240, i * 40), kEncodeRequestFrame), 0) << i;
            Advance(gaps[run]);
        }
        ASSERT_EQ(encoder.Flush(), 0);
        EXPECT_EQ(encoder.sessionsCreated(), 1u);
        const auto frames = callback.frames();
        ASSERT_EQ(frames.size(), 60u);
        std::vector<size_t> keys;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i]->frameType == kEncodedFrameKey) keys.push_back(i);
        }
        EXPECT_EQ(keys, (std::vector<size_t>{0, 25, 50}));
        streams[run] = callback.Stream();
    }
    ASSERT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]) << "the streams differ";
}

// A session the system takes away loses no picture, with or without pictures inside it (B-frames
// keep some in the codec): a new session takes again, oldest first, what the lost one never
// delivered, then the picture at hand, the first of them a key frame; Flush does the same. When
// no new session can be made, -13 hands the pictures back instead, each once and in order. The
// stream decodes cleanly (ffmpeg -xerror) to every picture.
TEST_F(HardEncoderTest, LostSessionsLoseNoPicture) {
    struct Case {
        const char* name;
        bool bFrames;
        bool unavailable;
        bool atFlush;  // the session goes while Flush drains it
    };
    const Case cases[] = {
        {"invalidated", false, false, false},
        {"invalidated, pictures inside", true, false, false},
        {"invalidated at flush, pictures inside", true, false, true},
        {"unavailable, pictures inside", true, true, false},
        {"unavailable at flush, pictures inside", true, true, true},
    };
    constexpr int kBefore = 12;
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session::SetAvailable(true);
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        VideoCodecSettings s = Settings(kCodecTypeH264);
        s.keyFrameInterval = 100;
        s.h264BFrames = c.bFrames ? 1 : 0;
        ASSERT_EQ(encoder.InitEncode(s, kEncoderModeRecording), 0);
        for (int i = 0; i < kBefore; ++i) {
            ASSERT_EQ(encoder.Encode(I420(320, 240, i * 40), kEncodeRequestFrame), 0) << i;
            Advance(40);
        }
        if (c.unavailable) Session::SetAvailable(false);
        Session::InvalidateAllSessions();
        const size_t before = callback.frames().size();
        if (c.bFrames) {
            EXPECT_LT(before, size_t(kBefore)) << "no picture inside the session";
        }
        const int64_t nextMs = kBefore * 40;
        int32_t result = c.atFlush ? encoder.Flush()
                                   : encoder.Encode(I420(320, 240, nextMs), kEncodeRequestFrame);
        std::vector<int64_t> handedBack;
        if (c.unavailable) {
            ASSERT_EQ(result, kEncoderBusy);
            for (const auto& frame : encoder.TakeUnencodedFrames()) {
                handedBack.push_back(frame->timeMs);
            }
            EXPECT_TRUE(encoder.TakeUnencodedFrames().empty());
            // The session is gone and its callback with it: what it delivered is final.
            EXPECT_EQ(handedBack.size(), kBefore - callback.frames().size());
            EXPECT_TRUE(std::is_sorted(handedBack.begin(), handedBack.end()));
        } else {
            ASSERT_EQ(result, 0);
            if (!c.atFlush) {
                ASSERT_EQ(encoder.Flush(), 0);
            }
            EXPECT_TRUE(encoder.TakeUnencodedFrames().empty());
        }
        const auto frames = callback.frames();
        // Every picture once: delivered, or handed back when no session could take it.
        const size_t total = c.atFlush || c.unavailable ? kBefore : kBefore + 1;
        std::vector<int64_t> times = handedBack;
        for (const auto& f : frames) times.push_back(f->info.presentationTimeUs / 1000);
        std::sort(times.begin(), times.end());
        std::vector<int64_t> expected;
        for (size_t i = 0; i < total; ++i) expected.push_back(int64_t(i) * 40);
        EXPECT_EQ(times, expected);
        if (c.unavailable) continue;
        // One key frame at the first picture, one at the first the new session took.
        size_t keys = 0;
        for (size_t i = before; i < frames.size(); ++i)
            keys += frames[i]->frameType == kEncodedFrameKey;
        EXPECT_EQ(keys, 1u);
        const std::string file =
            dir.File(std::string("lost") + std::to_string(&c - cases) + ".h264");
        ASSERT_TRUE(testkit::WriteFileBytes(file, callback.Stream()));
        const auto decoded =
            testkit::RunCommand("ffmpeg -nostdin -v error -xerror -i " + testkit::ShellQuote(file) +
                                    " -f framecrc - | grep -vc '^#'",
                                true);
        EXPECT_EQ(std::atoi(decoded.output.c_str()), int(total)) << decoded.output;
        size_t errors = 0;
        for (const auto& e : callback.events()) {
            if (auto* error = dynamic_cast<EncoderErrorEvent*>(e.get())) {
                errors += error->code == kHardEncoderEncodeFailed;
            }
        }
        // One failed submission, or none when the session had already found itself invalid
        // (its pool gone) before the next picture came.
        EXPECT_LE(errors, c.atFlush ? 0u : 1u);
    }
}

TEST_F(HardEncoderTest, BadInputAndBackgroundAnswerWithoutEncoding) {
    RecordingCallback callback;
    TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    ASSERT_EQ(encoder.InitEncode(Settings(kCodecTypeH264), kEncoderModeRecording), 0);
    EXPECT_EQ(encoder.Encode(I420(320, 240, 0), kEncodeRequestFrame), kEncoderUninitialized);
    encoder.RegisterEncodeCompleteCallback(&callback);
    EXPECT_EQ(encoder.Encode(nullptr, kEncodeRequestFrame), kEncoderBadParameter);
    // Strides that claim more than the buffer holds.
    auto lying = I420(320, 240, 0);
    lying->strides[0] = 4096;
    EXPECT_EQ(encoder.Encode(lying, kEncodeRequestFrame), kEncoderBadParameter);
    // A native frame without its buffer.
    auto empty = std::make_shared<EncoderInputFrame>(nullptr, 0, 320, 240, 0);
    EXPECT_EQ(encoder.Encode(empty, kEncodeRequestFrame), kEncoderError);
    ASSERT_EQ(encoder.Encode(I420(320, 240, 40), kEncodeRequestFrame), 0);
    // The same capture time again is dropped.
    EXPECT_EQ(encoder.Encode(I420(320, 240, 40), kEncodeRequestFrame), 0);
    // In the background frames are dropped, or -13 asks for software with the switch flag.
    avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusAppBackground, true);
    EXPECT_EQ(encoder.Encode(I420(320, 240, 80), kEncodeRequestFrame), 0);
    EXPECT_EQ(encoder.SetRates(500000, 25), kEncoderError);
    VideoCodecSettings s = Settings(kCodecTypeH264);
    s.backgroundSwitchToSoftware = 1;
    ASSERT_EQ(encoder.InitEncode(s, kEncoderModeRecording), 0);
    EXPECT_EQ(encoder.Encode(I420(320, 240, 120), kEncodeRequestFrame), kEncoderBusy);
    avbase::DeviceStatusStore::Instance().SetStatus(true, avbase::kStatusAppBackground, false);
    ASSERT_EQ(encoder.Flush(), 0);
    EXPECT_EQ(callback.frames().size(), 1u);
}

// A session whose output is held takes kMaxHeld frames and then makes the caller wait; it
// drops none of them.
TEST_F(HardEncoderTest, FullSessionWaitsAndNeverDrops) {
    testkit::Gate gate;
    std::atomic<int> delivered{0};
    std::unique_ptr<Session> session;
    ASSERT_EQ(Session::Create(
                  {64, 64, Session::Codec::kH264, false},
                  [&](int32_t status, uint32_t,
                      const std::shared_ptr<const Session::EncodedSample>& sample,
                      const std::shared_ptr<void>&) {
                      gate.Wait();
                      if (status == 0 && sample) ++delivered;
                  },
                  &session),
              0);
    ASSERT_EQ(session->SetProperty(kCompressionPropertyRealTime, true), 0);
    constexpr int kFrames = 20;
    std::atomic<int> submitted{0};
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            auto buffer =
                platform::PixelBuffer::Create(64, 64, platform::PixelFormat::kNV12VideoRange);
            if (session->EncodeFrame(buffer, platform::MediaTime::Make(i * 40, 1000), false,
                                     nullptr, nullptr) == 0) {
                ++submitted;
            }
        }
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return submitted.load() == int(Session::kMaxHeld); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(submitted.load(), int(Session::kMaxHeld));
    gate.Open();
    producer.join();
    EXPECT_EQ(submitted.load(), kFrames);
    EXPECT_EQ(session->CompleteFrames(), 0);
    EXPECT_EQ(delivered.load(), kFrames);
}

// Codec delays longer than the session's held pictures (look-ahead and frame threads without
// real-time tuning, B-frames) never make the caller wait for good: every frame comes out once,
// and the decoded stream shows the pictures that went in.
TEST_F(HardEncoderTest, CodecDelayBeyondTheHeldPicturesCompletesAndMatches) {
    struct Case {
        const char* name;
        int32_t codec;
        int32_t mode;
        int bFrames;
    };
    const Case cases[] = {
        {"h264 recording", kCodecTypeH264, kEncoderModeRecording, 0},
        {"h264 file, look-ahead", kCodecTypeH264, kEncoderModeRealTimeFile, 0},
        {"h264 file, B-frames", kCodecTypeH264, kEncoderModeRealTimeFile, 3},
        {"hevc file, look-ahead", kCodecTypeHevc, kEncoderModeRealTimeFile, 0},
    };
    constexpr int kFrames = 40;
    constexpr uint32_t kW = 320, kH = 240;
    testkit::TempDir dir;
    for (const Case& c : cases) {
        RecordingCallback callback;
        TesqoHardEncoder encoder(VideoEncoderInfo{c.codec, {}});
        encoder.RegisterEncodeCompleteCallback(&callback);
        VideoCodecSettings s = Settings(c.codec, kW, kH);
        s.h264BFrames = s.hevcBFrames = c.bFrames;
        s.h264FrameDelay = s.hevcFrameDelay = c.bFrames;
        ASSERT_EQ(encoder.InitEncode(s, c.mode), 0) << c.name;
        std::atomic<bool> done{false};
        std::thread owner([&] {
            for (int i = 0; i < kFrames; ++i) {
                EXPECT_EQ(encoder.Encode(I420(kW, kH, i * 40), kEncodeRequestFrame), 0) << i;
            }
            EXPECT_EQ(encoder.Flush(), 0);
            done = true;
        });
        if (!testkit::WaitUntil([&] { return done.load(); }, std::chrono::seconds(60))) {
            // The owner is stuck in the session: a hang, reported instead of waited for.
            ADD_FAILURE() << c.name << ": the encoder never took every frame";
            std::fflush(nullptr);
            std::abort();
        }
        owner.join();
        const auto frames = callback.frames();
        ASSERT_EQ(frames.size(), size_t(kFrames)) << c.name;
        std::vector<int64_t> pts;
        for (const auto& f : frames) pts.push_back(f->info.presentationTimeUs);
        std::sort(pts.begin(), pts.end());
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(pts[i], int64_t(i) * 40000) << c.name;
        const std::string stream =
            dir.File(c.codec == kCodecTypeH264 ? "delay.h264" : "delay.hevc");
        const std::string raw = dir.File("delay.yuv");
        ASSERT_TRUE(testkit::WriteFileBytes(stream, callback.Stream()));
        ASSERT_EQ(
            testkit::RunCommand("ffmpeg -nostdin -v error -y -i " + testkit::ShellQuote(stream) +
                                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                                    testkit::ShellQuote(raw),
                                true)
                .output,
            "")
            << c.name;
        const std::vector<uint8_t> decoded = testkit::ReadFileBytes(raw);
        const size_t luma = size_t(kW) * kH, frameBytes = luma * 3 / 2;
        ASSERT_EQ(decoded.size(), frameBytes * kFrames) << c.name;
        for (int i = 0; i < kFrames; ++i) {
            const auto source = I420(kW, kH, i * 40);
            EXPECT_GT(testkit::Psnr(decoded.data() + frameBytes * i, source->DataY(), luma), 30.0)
                << c.name << " frame " << i;
        }
        encoder.Release();
    }
}

// With frame reordering (B-frames) in recording mode the pictures come out in decode order with
// rising decode times, every presentation time once, and the stream decodes.
TEST_F(HardEncoderTest, ReorderedFramesComeOutInDecodeOrder) {
    RecordingCallback callback;
    TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
    encoder.RegisterEncodeCompleteCallback(&callback);
    VideoCodecSettings s = Settings(kCodecTypeH264);
    s.h264BFrames = 1;
    s.h264FrameDelay = 3;
    ASSERT_EQ(encoder.InitEncode(s, kEncoderModeRecording), 0);
    EncodeRun(encoder, 30);
    const auto frames = callback.frames();
    ASSERT_EQ(frames.size(), 30u);
    std::vector<int64_t> pts;
    bool reordered = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        pts.push_back(frames[i]->info.presentationTimeUs);
        if (i > 0) {
            EXPECT_GT(frames[i]->info.decodeTimeUs, frames[i - 1]->info.decodeTimeUs) << i;
            reordered |= pts[i] < pts[i - 1];
        }
        EXPECT_LE(frames[i]->info.decodeTimeUs, frames[i]->info.presentationTimeUs) << i;
    }
    EXPECT_TRUE(reordered);
    std::sort(pts.begin(), pts.end());
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(i) * 40000);
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("b.h264"), callback.Stream()));
    EXPECT_EQ(encode_test::ProbeFrames(dir.File("b.h264")).frames, 30u);
    EXPECT_EQ(testkit::RunCommand("ffmpeg -nostdin -v error -i " +
                                      testkit::ShellQuote(dir.File("b.h264")) + " -f null -",
                                  true)
                  .output,
              "");
}

}  // namespace
}  // namespace zerivo::nerbo
