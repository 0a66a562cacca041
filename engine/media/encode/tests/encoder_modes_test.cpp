// The real-time modes (0 and 1) of both video encoders beside the recording mode (2) that export
// uses: which key-frame requests are honoured, in which unit the key-frame interval comes and who
// may change it, and the times the hardware encoder gives its pictures. The clock is a stepped
// test clock, so nothing depends on how fast the machine runs; the streams are read back with
// ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/rtc/ClockHook.h"
#include "engine/media/encode/EncoderControlMessage.h"
#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/TesqoHardEncoder.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using encode_test::RecordingCallback;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 240;

std::atomic<int64_t> g_steppedNowUs{1'000'000'000};
int64_t SteppedClock() {
    return g_steppedNowUs.load();
}

enum class Kind { kSoftware, kHardware };

const char* ModeName(int32_t mode) {
    return mode == kEncoderModeRealTime       ? "real time"
           : mode == kEncoderModeRealTimeFile ? "real-time file"
                                              : "recording";
}

class EncoderModesTest : public ::testing::Test {
  protected:
    void SetUp() override { avbase::SetClockHook(&SteppedClock); }
    void TearDown() override { avbase::SetClockHook(nullptr); }

    static std::unique_ptr<VideoEncoder> Make(Kind kind) {
        const VideoEncoderInfo info{kCodecTypeH264, {}};
        if (kind == Kind::kSoftware) return std::make_unique<OpenH264EncoderImpl>(info);
        return std::make_unique<TesqoHardEncoder>(info);
    }
    // The plugin's settings at 25 fps, with the key-frame interval given in the mode's unit.
    static VideoCodecSettings Settings(int32_t keyFrameInterval) {
        TesqoVideoEncodeConfig config;
        config.mDstWidth = kW;
        config.mDstHeight = kH;
        config.mAvgBitRate = 800;
        config.mMaxBitRate = 800;
        config.mFps = 25;
        config.mGopSize = 50;
        VideoCodecSettings s;
        EXPECT_TRUE(BuildCodecSettings(config, &s));
        s.keyFrameInterval = keyFrameInterval;
        return s;
    }
    // A moving I420 picture with capture time `us`.
    static std::shared_ptr<EncoderInputFrame> Picture(int64_t us) {
        const uint32_t cw = kW / 2, ch = kH / 2;
        const size_t size = size_t(kW) * kH + 2 * size_t(cw) * ch;
        MallocBytes bytes = AllocateMallocBytes(size);
        const int shift = static_cast<int>(us / 40000) * 3;
        uint8_t* const luma = bytes.get();
        for (uint32_t y = 0; y < kH; ++y) {
            uint8_t* const row = luma + size_t(y) * kW;
            for (uint32_t x = 0; x < kW; ++x) row[x] = uint8_t(x + y + shift);
        }
        std::memset(luma + size_t(kW) * kH, 128, 2 * size_t(cw) * ch);
        auto frame = std::make_shared<EncoderInputFrame>(
            std::move(bytes), uint32_t(size),
            EncoderInputFrame::Strides{int32_t(kW), int32_t(cw), int32_t(cw), 0}, kW, kH,
            kEncoderInputI420, 0);
        frame->timeUs = us;
        frame->timeMs = us / 1000;
        return frame;
    }
    // Indexes (in presentation order) of the key pictures of an Annex B stream, as ffprobe reads
    // it; `count` receives the number of pictures.
    std::vector<size_t> KeyPictures(const std::vector<uint8_t>& stream, size_t* count) {
        const std::string file = dir_.File("stream.h264");
        EXPECT_TRUE(testkit::WriteFileBytes(file, stream));
        auto doc = testkit::FfprobeJson("-select_streams v:0 -show_frames", file);
        std::vector<size_t> keys;
        *count = 0;
        if (!doc.IsObject() || !doc.HasMember("frames")) return keys;
        for (const auto& f : doc["frames"].GetArray()) {
            if (f["key_frame"].GetInt() == 1) keys.push_back(*count);
            ++*count;
        }
        return keys;
    }

    testkit::TempDir dir_;
};

// Key-frame requests against the time of the last delivered key frame. The real-time mode forces
// every one; the real-time file mode of the hardware encoder drops those within 600 ms of the
// last key frame that came out (its stream's first included), the software encoder's real-time
// file and recording modes those before 601 ms (counted from its second key frame on); the
// hardware encoder in recording mode forces every one. Between requests the clock moves 1 ms
// per picture, so that a look-ahead encoder has delivered the last key frame before the next
// request whatever its delay.
TEST_F(EncoderModesTest, KeyFrameRequestsFollowTheModesRules) {
    struct Step {
        size_t at;       // picture index
        int64_t jumpMs;  // the clock's move before that picture
    };
    // Requests 300 ms, 1000 ms and 100 ms after the picture before them.
    const Step requests[] = {{40, 300}, {80, 1000}, {120, 100}};
    constexpr size_t kPictures = 160;
    struct Case {
        Kind kind;
        int32_t mode;
        std::vector<size_t> keys;
    };
    const Case cases[] = {
        {Kind::kSoftware, kEncoderModeRealTime, {0, 40, 80, 120}},
        {Kind::kSoftware, kEncoderModeRealTimeFile, {0, 40, 80}},
        {Kind::kSoftware, kEncoderModeRecording, {0, 40, 80}},
        {Kind::kHardware, kEncoderModeRealTime, {0, 40, 80, 120}},
        {Kind::kHardware, kEncoderModeRealTimeFile, {0, 80}},
        {Kind::kHardware, kEncoderModeRecording, {0, 40, 80, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.kind == Kind::kSoftware ? "software " : "hardware ")
                                          << ModeName(c.mode));
        RecordingCallback callback;
        auto encoder = Make(c.kind);
        encoder->RegisterEncodeCompleteCallback(&callback);
        // No periodic key frame within the run: 100 s in the mode's unit.
        ASSERT_EQ(
            encoder->InitEncode(Settings(c.mode == kEncoderModeRealTime ? 100000 : 100), c.mode),
            0);
        size_t next = 0;
        for (size_t i = 0; i < kPictures; ++i) {
            int32_t request = kEncodeRequestFrame;
            if (next < std::size(requests) && requests[next].at == i) {
                g_steppedNowUs += requests[next++].jumpMs * 1000;
                request = kEncodeRequestKeyFrame;
            } else if (i > 0) {
                g_steppedNowUs += 1000;
            }
            ASSERT_EQ(encoder->Encode(Picture(int64_t(i) * 40000), request), 0) << i;
        }
        ASSERT_EQ(encoder->Flush(), 0);
        encoder->Release();
        size_t count = 0;
        EXPECT_EQ(KeyPictures(callback.Stream(), &count), c.keys);
        EXPECT_EQ(count, kPictures);
        // The encoder's own frame types say the same.
        std::vector<size_t> marked;
        const auto frames = callback.frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i]->frameType == kEncodedFrameKey) marked.push_back(i);
        }
        EXPECT_EQ(marked, c.keys);
    }
}

// The key-frame interval is in milliseconds in the real-time mode and in seconds otherwise; only
// the real-time mode takes a new interval later. At 25 fps, 1499 gives the software encoder an
// IDR every (25 x 1499 + 500) / 1000 = 37 pictures and the hardware encoder one every
// (1499 + 500) / 1000 = 1 s; in seconds it is beyond the run. 2000 ms set at picture 60 makes the
// hardware encoder start a new session there (a key picture) with a key picture every 2 s.
TEST_F(EncoderModesTest, KeyFrameIntervalUnitsAndLaterChanges) {
    constexpr size_t kPictures = 120;
    struct Case {
        Kind kind;
        int32_t mode;
        bool change;  // 2000 ms asked for at picture 60
        std::vector<size_t> keys;
    };
    const Case cases[] = {
        {Kind::kSoftware, kEncoderModeRealTime, false, {0, 37, 74, 111}},
        {Kind::kSoftware, kEncoderModeRealTimeFile, false, {0}},
        {Kind::kSoftware, kEncoderModeRecording, false, {0}},
        {Kind::kHardware, kEncoderModeRealTime, false, {0, 25, 50, 75, 100}},
        {Kind::kHardware, kEncoderModeRealTime, true, {0, 25, 50, 60, 110}},
        {Kind::kHardware, kEncoderModeRealTimeFile, true, {0}},
        {Kind::kHardware, kEncoderModeRecording, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.kind == Kind::kSoftware ? "software " : "hardware ")
                                          << ModeName(c.mode) << (c.change ? ", changed" : ""));
        RecordingCallback callback;
        auto encoder = Make(c.kind);
        encoder->RegisterEncodeCompleteCallback(&callback);
        ASSERT_EQ(encoder->InitEncode(Settings(1499), c.mode), 0);
        for (size_t i = 0; i < kPictures; ++i) {
            if (c.change && i == 60) {
                auto interval = std::make_shared<EncoderControlMessage>();
                interval->kind = kControlKeyFrameIntervalMs;
                interval->value = 2000;
                encoder->Control(interval);
            }
            ASSERT_EQ(encoder->Encode(Picture(int64_t(i) * 40000), kEncodeRequestFrame), 0) << i;
            g_steppedNowUs += 40000;
        }
        ASSERT_EQ(encoder->Flush(), 0);
        encoder->Release();
        size_t count = 0;
        EXPECT_EQ(KeyPictures(callback.Stream(), &count), c.keys);
        EXPECT_EQ(count, kPictures);
    }
}

// The hardware encoder's picture times in every mode, with and without B-frames, for pictures at
// 29.97 fps whose microsecond times are not whole milliseconds: every picture comes out once with
// its own presentation time to the microsecond (whole milliseconds would put two pictures in three
// off their place, which a comparison by time shows as repeated pictures), decode times rise in
// decode order and never pass the presentation time, as a container needs; and the stream decodes
// to every picture. A render time on another clock than the capture time (real time) leaves the
// capture time's milliseconds.
TEST_F(EncoderModesTest, HardwareTimesSuitAContainerInEveryMode) {
    constexpr int kPictures = 40;
    constexpr int64_t kStepUs = 33367;
    constexpr int64_t kRenderClockUs = 5'000'000'000;
    for (int32_t mode : {kEncoderModeRealTime, kEncoderModeRealTimeFile, kEncoderModeRecording}) {
        for (bool bFrames : {false, true}) {
            for (bool renderClock : {false, true}) {
                if (renderClock && mode != kEncoderModeRealTime) continue;
                SCOPED_TRACE(::testing::Message() << ModeName(mode) << (bFrames ? ", B-frames" : "")
                                                  << (renderClock ? ", render clock" : ""));
                RecordingCallback callback;
                TesqoHardEncoder encoder(VideoEncoderInfo{kCodecTypeH264, {}});
                encoder.RegisterEncodeCompleteCallback(&callback);
                VideoCodecSettings s = Settings(mode == kEncoderModeRealTime ? 100000 : 100);
                s.frameRate = 30;
                s.h264BFrames = bFrames ? 1 : 0;
                s.h264FrameDelay = 3;
                ASSERT_EQ(encoder.InitEncode(s, mode), 0);
                for (int i = 0; i < kPictures; ++i) {
                    auto picture = Picture(i * kStepUs);
                    if (renderClock) picture->timeUs += kRenderClockUs;
                    ASSERT_EQ(encoder.Encode(picture, kEncodeRequestFrame), 0) << i;
                    g_steppedNowUs += kStepUs;
                }
                ASSERT_EQ(encoder.Flush(), 0);
                encoder.Release();
                const auto frames = callback.frames();
                ASSERT_EQ(frames.size(), size_t(kPictures));
                std::vector<int64_t> shown;
                bool reordered = false;
                for (size_t i = 0; i < frames.size(); ++i) {
                    const auto& info = frames[i]->info;
                    shown.push_back(info.presentationTimeUs);
                    EXPECT_EQ(frames[i]->timeMs, info.presentationTimeUs / 1000) << i;
                    EXPECT_LE(info.decodeTimeUs, info.presentationTimeUs) << i;
                    if (i > 0) {
                        EXPECT_GT(info.decodeTimeUs, frames[i - 1]->info.decodeTimeUs) << i;
                        reordered |=
                            info.presentationTimeUs < frames[i - 1]->info.presentationTimeUs;
                    }
                }
                EXPECT_EQ(reordered, bFrames);
                std::sort(shown.begin(), shown.end());
                for (int i = 0; i < kPictures; ++i) {
                    const int64_t us = i * kStepUs;
                    EXPECT_EQ(shown[i], renderClock ? us / 1000 * 1000 : us) << i;
                }
                size_t count = 0;
                EXPECT_FALSE(KeyPictures(callback.Stream(), &count).empty());
                EXPECT_EQ(count, size_t(kPictures));
            }
        }
    }
}

}  // namespace
}  // namespace zerivo::nerbo
