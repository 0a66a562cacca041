// The hardware decoder over the decompression session stand-in: display order and digests against
// ffmpeg, frame building, the platform's limits (unsupported streams, an unavailable or lost
// session, the background), format changes, clearing and discarded packets.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/media/codec/VirtualDecompressionSession.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/TesqoHardDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "platform/SystemVersion.h"
#include "testing/StatRecorder.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using namespace zerivo::nerbo;
using video_test::FrameCollector;
using video_test::ReadVideoPackets;
using Packets = std::vector<std::shared_ptr<VideoPacket>>;

// Encodes small clips with ffmpeg once per suite, feeds their packets to a TesqoHardDecoder and
// compares the frames its callback collects with ffmpeg's own digests and times. In the packet
// lists, index 0 is the information packet with the parameter sets, and the pictures follow in
// decoding order. Most tests run Init, Decode per packet, then flushCache, after which the
// collector is read without further waiting. Session availability, system version and application
// state are process-wide, so tests that change them rely on the fixture to put them back.
const struct {
    const char* name;
    // Arguments without the output file; the suite setup appends the quoted path. At 25 frames a
    // second, 0.8 s gives 20 pictures and 0.4 s gives 10, which the counts in the tests below
    // follow from.
    const char* make;
} kHardwareClips[] = {
    {"h264.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.8 -c:v libx264 -bf 3 -g 12"},
    {"hevc.mp4",
     "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.8 -c:v libx265 -x265-params log-level=error"},
    {"big.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25 -t 0.4 -c:v libx264 -bf 2"},
    {"h444.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv444p"},
    {"wide.mp4",
     "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.4 -c:v libx264 -bf 2 -color_primaries bt2020 "
     "-color_trc bt709 -colorspace bt2020nc"},
};

// Everything but the codec keeps its default, which includes the reorder cache being on. In these
// tests 1 goes with the H.264 clips and 4 with the HEVC one.
VideoDecodeConfig HardwareConfigFor(uint32_t codec) {
    VideoDecodeConfig config;
    config.mCodec = codec;
    return config;
}

class HardDecoderTest : public ::testing::Test {
  protected:
    // Works in two batches, because the digest and probe commands read the clips that the first
    // batch writes. The tests only read the results, so one run serves the whole suite.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        std::vector<std::string> make;
        for (const auto& clip : kHardwareClips)
            make.push_back(std::string(clip.make) + " '" + File(clip.name) + "'");
        ASSERT_TRUE(testkit::FfmpegAll(make));
        std::vector<std::string> refs;
        // Only clips whose output is compared as NV12 get digests: h444.mp4 is refused before it
        // gives a picture, and wide.mp4 comes out as BGRA.
        for (const char* name : {"h264.mp4", "hevc.mp4", "big.mp4"}) {
            refs.push_back(testkit::FfmpegCommand(
                video_test::FrameMd5Args(File(name), "nv12", File(name) + ".md5")));
        }
        for (const char* name : {"h264.mp4", "hevc.mp4", "wide.mp4"}) {
            refs.push_back(video_test::ProbeFramePtsCommand(File(name), File(name) + ".pts"));
        }
        ASSERT_TRUE(testkit::RunAll(refs));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    // Runs even when an ASSERT leaves a test early, so a test that switched the hardware off,
    // lowered the system version or sent the application to the background cannot make the
    // following ones fail.
    void TearDown() override {
        VirtualDecompressionSession::SetAvailable(true);
        SetSystemVersion(kDefaultSystemVersion);
        AppStateNotificationHandler::GetInstance().PostNotification(
            AppNotification::kDidBecomeActive);
    }

    static std::string File(const std::string& name) { return dir_->File(name); }
    // Picture times in microseconds as ffprobe lists them, in display order; the tests compare
    // whole vectors, so a frame that is right but out of turn fails too.
    static std::vector<int64_t> Probed(const std::string& name) {
        return video_test::ParseProbedPtsUs(testkit::ReadFileText(File(name) + ".pts"));
    }
    static std::vector<std::string> Reference(const std::string& name) {
        return video_test::ParseFrameMd5s(testkit::ReadFileText(File(name) + ".md5"));
    }

    // Decodes every packet (all must answer 0) and flushes.
    static void DecodeAll(VideoDecoder& decoder, const Packets& packets) {
        // A failed packet is reported with its time and the loop goes on, so one run shows every
        // refusal, not just the first.
        for (const auto& p : packets) EXPECT_EQ(decoder.Decode(p.get()), 0) << p->pts;
        // The flush brings out the pictures still held for reordering. Without it the last ones of
        // a stream would be missing, as nothing later arrives to push them out.
        EXPECT_EQ(decoder.flushCache(false), 0);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(HardDecoderTest, FramesLeaveInDisplayOrderWithFfmpegsPixelsAndTimes) {
    const struct {
        const char* name;
        uint32_t codec;
        // Each clip runs in both bitstream forms against the same references, since the packaging
        // of the units must not change pixels or times.
        int32_t bitstream;
    } cases[] = {{"h264.mp4", 1, 2}, {"h264.mp4", 1, 1}, {"hevc.mp4", 4, 2}, {"hevc.mp4", 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.bitstream));
        FrameCollector out;
        TesqoHardDecoder decoder;
        decoder.SetCallback(&out);
        ASSERT_EQ(decoder.Init(HardwareConfigFor(c.codec)), 0);
        DecodeAll(decoder, ReadVideoPackets(File(c.name), c.bitstream));

        EXPECT_EQ(out.pts(), Probed(c.name));
        EXPECT_EQ(out.md5s(), Reference(c.name));
        for (const auto& f : out.frames()) {
            EXPECT_EQ(f.frame->format, uint32_t(IMAGE_FORMAT_NV12));
            EXPECT_TRUE(f.frame->pixelBuffer);  // the session's picture, not a copy
            // Frames arrive on a thread other than the one calling Decode, so a callback must do
            // its own locking.
            EXPECT_NE(f.thread, std::this_thread::get_id());
        }
        // The session started with the application's state: active.
        EXPECT_EQ(out.codes(), std::vector<int32_t>{kVdecHwBecomeActive});
        EXPECT_EQ(decoder.monitor().outputFrameCount, out.size());
    }
}

TEST_F(HardDecoderTest, SessionDeliversInDecodingOrderWithoutTheReorderCache) {
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    VideoDecodeConfig config = HardwareConfigFor(1);
    config.mbIsOutputCacheForBFrame = false;
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(config), 0);
    DecodeAll(decoder, packets);
    std::vector<int64_t> decodingOrder;
    // Starts at 1 because the information packet gives no picture. The remaining packets are
    // already in decoding order, so their times are the expected output as they stand.
    for (size_t i = 1; i < packets.size(); ++i) decodingOrder.push_back(packets[i]->pts);
    EXPECT_EQ(out.pts(), decodingOrder);
    // Guards the test itself: if the clip had no reordered pictures, both orders would be equal
    // and the check above would prove nothing about the cache.
    EXPECT_NE(out.pts(), Probed("h264.mp4"));
}

TEST_F(HardDecoderTest, ForcedBuffersHoldTheSamePixelsInMemory) {
    VideoDecodeConfig config = HardwareConfigFor(1);
    config.mForceBuffer = true;
    auto packets = ReadVideoPackets(File("h264.mp4"));
    // Stamps every packet with its own index, giving each picture a mark that can be traced
    // through the reordering.
    for (size_t i = 0; i < packets.size(); ++i) packets[i]->stamp = int64_t(i);
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(config), 0);
    DecodeAll(decoder, packets);
    EXPECT_EQ(out.md5s(), Reference("h264.mp4"));
    for (const auto& f : out.frames()) {
        EXPECT_FALSE(f.frame->pixelBuffer);
        EXPECT_EQ(f.frame->CheckPlanes(), FramePlaneStatus::kOk);
        // Output order differs from packet order, so the source packet is found by its time. A
        // decoder that took the stamp of the latest submitted packet instead of the picture's own
        // would fail here. The search skips the information packet, which has no picture.
        auto it = std::find_if(packets.begin() + 1, packets.end(),
                               [&](const auto& p) { return p->pts == f.frame->pts; });
        ASSERT_NE(it, packets.end());
        EXPECT_EQ(f.frame->stamp, (*it)->stamp);
    }
}

TEST_F(HardDecoderTest, WideGamutStreamsComeOutAsBgra) {
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    DecodeAll(decoder, ReadVideoPackets(File("wide.mp4")));
    EXPECT_EQ(out.pts(), Probed("wide.mp4"));
    for (const auto& f : out.frames()) {
        EXPECT_EQ(f.frame->format, uint32_t(IMAGE_FORMAT_BGRA));
        // BGRA takes 4 bytes a pixel, so a 64 pixel row needs at least 256 bytes; rows may be
        // padded beyond that, hence no exact match.
        EXPECT_GE(f.frame->strides[0], 64u * 4);
        EXPECT_EQ(f.frame->CheckPlanes(), FramePlaneStatus::kOk);
    }
}

TEST_F(HardDecoderTest, FormatChangeTheSessionCannotTakeRecreatesIt) {
    Packets packets = ReadVideoPackets(File("h264.mp4"), 1);
    Packets bigger = ReadVideoPackets(File("big.mp4"), 1);
    // Ten seconds in microseconds. The first clip lasts 0.8 s, so every time of the second lies
    // after it; unshifted, both would start at the same times and the reorder cache could mix
    // their pictures.
    const int64_t offset = 10000000;
    for (auto& p : bigger) {
        p->pts += offset;
        p->dts += offset;
    }
    packets.insert(packets.end(), bigger.begin(), bigger.end());
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    DecodeAll(decoder, packets);
    // Both references joined, 20 digests and then 10: pictures of the 64x48 stream still held when
    // the 96x64 one begins must come out before it and not be lost with the old session.
    std::vector<std::string> expected = Reference("h264.mp4");
    const auto second = Reference("big.mp4");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out.md5s(), expected);
    const auto frames = out.frames();
    // Stops here on a wrong count, because front() and back() below need a frame to exist.
    ASSERT_EQ(frames.size(), expected.size());
    EXPECT_EQ(frames.front().frame->width, 64u);
    EXPECT_EQ(frames.back().frame->width, 96u);
}

TEST_F(HardDecoderTest, UnsupportedStreamOrUnavailableHardwareFailsSessionCreation) {
    testkit::StatRecorder stats;
    {
        TesqoHardDecoder decoder;
        // Init succeeds for a stream the session cannot take, and below even with the hardware
        // unavailable: the session is made only when the parameter sets arrive, so callers must
        // also expect this error from Decode.
        ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
        const Packets h444 = ReadVideoPackets(File("h444.mp4"));
        EXPECT_EQ(decoder.Decode(h444[0].get()), kVdecHwErrorSession);
    }
    {
        VirtualDecompressionSession::SetAvailable(false);
        TesqoHardDecoder decoder;
        ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
        const Packets packets = ReadVideoPackets(File("h264.mp4"));
        EXPECT_EQ(decoder.Decode(packets[0].get()), kVdecHwErrorSession);
    }
    const auto reports = stats.Events(20303);
    // One report for each of the two failed creations, both with the same error code.
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_EQ(r.fields.at("major_err"), "-10004309");
        EXPECT_EQ(r.fields.at("imp_name_"), "RorezOruVezo");
    }
}

TEST_F(HardDecoderTest, UnusableParameterSetsGiveNoFormatUnlessOneIsStored) {
    Packets packets = ReadVideoPackets(File("h264.mp4"), 1);
    // The same information packet whose SPS unit has lost its type and its bytes: the PPS that
    // remains refers to no known SPS.
    std::vector<uint8_t> bytes(packets[0]->payload(),
                               packets[0]->payload() + packets[0]->payloadSize());
    // Four prefix bytes come before the unit header, whose low five bits are the H.264 unit type;
    // 7 is an SPS. This makes sure the bytes changed next are the intended ones.
    ASSERT_EQ(bytes[4] & 0x1F, 7);
    // 0x66 & 0x1F is 6, an SEI unit, so a parser looking for type 7 finds no SPS.
    bytes[4] = 0x66;
    for (size_t i = 5; i < 12; ++i) bytes[i] = 0xFF;
    auto broken = ToShared(
        MakeRefPtr<VideoPacket>(MemoryBlock::Copy(bytes.data(), uint32_t(bytes.size()), 32), 1u));
    broken->flags = 9;
    broken->bitstreamFormat = 1;

    FrameCollector out;  // outlives the decoder, whose session thread may still call it
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    EXPECT_EQ(decoder.Decode(broken.get()), kVdecHwErrorNoFormat);
    // The intact packet recovers the same decoder after the error, with no new Init, and leaves a
    // description stored for the next broken packet to fall back on.
    EXPECT_EQ(decoder.Decode(packets[0].get()), 0);
    EXPECT_EQ(decoder.Decode(broken.get()), 0);  // the stored description goes on
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    EXPECT_EQ(out.md5s(), Reference("h264.mp4"));
}

TEST_F(HardDecoderTest, AfterAClearNonKeyPacketsAreConsumedUntilAKeyFrame) {
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    for (size_t i = 0; i < 5; ++i) ASSERT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.clearCache();
    // Drops frames delivered before the clear. It has to come after clearCache, or a late delivery
    // could still be counted below.
    out.Clear();
    size_t key = 5;
    while (packets[key]->flags != 5) ++key;
    // These packets refer to pictures the clear threw away. They answer 0 like decoded ones, so
    // the caller cannot tell from the result that no frame will follow.
    for (size_t i = 5; i < key; ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    EXPECT_EQ(out.size(), 0u);
    // The information packet is not sent again: the stored description is enough to resume at the
    // key frame.
    for (size_t i = key; i < packets.size(); ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    const auto all = Reference("h264.mp4");
    ASSERT_EQ(out.size(), packets.size() - key);
    // The clip's groups are closed, so the pictures from the second key frame on are also the last
    // in display order. With key frames at pictures 0 and 12, key is 13, and the 21 packets leave
    // 8 frames to match the last 8 digests.
    EXPECT_EQ(out.md5s(), std::vector<std::string>(all.end() - long(out.size()), all.end()));
}

TEST_F(HardDecoderTest, BackgroundStopsSubmissionsUntilTheApplicationIsActiveAgain) {
    testkit::UmbLogCapture logs;
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(decoder.Decode(packets[i].get()), 0);
    auto& handler = AppStateNotificationHandler::GetInstance();
    handler.PostNotification(AppNotification::kWillResignActive);
    EXPECT_EQ(handler.GetAppState(), AppStateNotificationHandler::kStateInactive);
    // The packet is refused, not queued. Later pictures may refer to it, so the test resumes at
    // the next key frame and not at packet 4.
    EXPECT_EQ(decoder.Decode(packets[3].get()), kVdecHwBackground);
    handler.PostNotification(AppNotification::kDidBecomeActive);
    EXPECT_EQ(out.codes(), (std::vector<int32_t>{kVdecHwBecomeActive, kVdecHwResignActive,
                                                 kVdecHwBecomeActive}));
    EXPECT_EQ(logs.Count("video_decoder", "OnDecodedMsgHandle msgId = 10004302"), 1u);
    size_t key = 4;
    while (packets[key]->flags != 5) ++key;
    // Flushed before the collector is emptied, so that pictures from the first three packets do
    // not add to the count taken after the key frame.
    decoder.flushCache(false);
    out.Clear();
    for (size_t i = key; i < packets.size(); ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    EXPECT_EQ(out.size(), packets.size() - key);
}

TEST_F(HardDecoderTest, LostSessionIsRebuiltAtTheNextKeyFrame) {
    const Packets packets = ReadVideoPackets(File("h264.mp4"));
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(decoder.Decode(packets[i].get()), 0);
    VirtualDecompressionSession::InvalidateAllSessions();
    // The loss shows at the next submission, as an error of its own that tells the caller to go on
    // from a key frame.
    EXPECT_EQ(decoder.Decode(packets[4].get()), kVdecHwErrorSessionInvalid);
    size_t key = 5;
    while (packets[key]->flags != 5) ++key;
    out.Clear();
    // No parameter sets are sent again, so the new session has to be built from the description
    // the decoder kept.
    for (size_t i = key; i < packets.size(); ++i) EXPECT_EQ(decoder.Decode(packets[i].get()), 0);
    decoder.flushCache(false);
    const auto all = Reference("h264.mp4");
    EXPECT_EQ(out.md5s(),
              std::vector<std::string>(all.end() - long(packets.size() - key), all.end()));
}

TEST_F(HardDecoderTest, DiscardedPacketIsDecodedButNotShown) {
    Packets packets = ReadVideoPackets(File("h264.mp4"));
    // A non-reference B picture of the first group.
    size_t discarded = 3;
    // Checks the encoder's choice: hiding a different kind of picture would not be the case this
    // test is about.
    ASSERT_EQ(packets[discarded]->flags, 1u);
    packets[discarded]->discard = 1;
    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    ASSERT_EQ(decoder.Init(HardwareConfigFor(1)), 0);
    DecodeAll(decoder, packets);
    std::vector<int64_t> expected = Probed("h264.mp4");
    // Exactly one time goes, since picture times are unique; the other 19 must stay in order, with
    // no gap or stall where the hidden picture would have been.
    std::erase(expected, packets[discarded]->pts);
    EXPECT_EQ(out.pts(), expected);
}

// Collects frames and counts the delivering thread's idle signals.
class IdleCollector : public FrameCollector {
  public:
    void OnDeliveryIdle() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counting the signals, instead of setting a flag, lets a waiter tell a new one from
            // one it has already seen.
            ++idles_;
        }
        cond_.notify_all();
    }
    int64_t Idles() {
        std::lock_guard<std::mutex> lock(mutex_);
        return idles_;
    }
    // Waits (60 s at most) for an idle signal after the first `seen`.
    bool WaitIdleAfter(int64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a signal given between Idles() and this call
        // is not lost.
        return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return idles_ > seen; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int64_t idles_ = 0;
};

// Waits until the decoder no longer delivers, woken only by its idle signals; false when one
// did not come. The number of waits goes to *waits.
bool WaitUntilIdle(VideoDecoder& decoder, IdleCollector& out, int64_t* waits) {
    for (;;) {
        // Read first: a signal after it is one the delivery seen below has yet to give.
        const int64_t seen = out.Idles();
        if (!decoder.IsDelivering()) return true;
        ++*waits;
        // Say seen is 3 and the thread goes idle just after IsDelivering() answered true: the
        // count is 4 and the wait returns at once. Had the count been read after that answer, seen
        // would be 4 and the wait would last until the timeout.
        if (!out.WaitIdleAfter(seen)) return false;
    }
}

// Whenever the session's thread has something on its way, it tells when it went idle; also when
// its last samples give no frame (discarded packets, dropped at the end), with or without the
// reorder cache, and after the flush.
TEST_F(HardDecoderTest, DeliveringThreadTellsWhenItGoesIdle) {
    for (const bool reorder : {true, false}) {
        for (const size_t hiddenTail : {size_t{0}, size_t{4}}) {
            SCOPED_TRACE(std::string(reorder ? "reorder cache" : "decoding order") + ", " +
                         std::to_string(hiddenTail) + " discarded at the end");
            Packets packets = ReadVideoPackets(File("h264.mp4"));
            // Marks the last packets in decoding order. With 21 packets and a tail of 4 these are
            // 17 to 20, which leaves 16 of the 20 pictures to show.
            for (size_t i = packets.size() - hiddenTail; i < packets.size(); ++i) {
                packets[i]->discard = 1;
            }
            VideoDecodeConfig config = HardwareConfigFor(1);
            config.mbIsOutputCacheForBFrame = reorder;
            IdleCollector out;
            TesqoHardDecoder decoder;
            decoder.SetCallback(&out);
            ASSERT_EQ(decoder.Init(config), 0);
            decoder.SetAsyncDecode(true);
            int64_t waits = 0;
            for (const auto& packet : packets) {
                ASSERT_EQ(decoder.Decode(packet.get()), 0) << packet->pts;
                ASSERT_TRUE(WaitUntilIdle(decoder, out, &waits)) << "after " << packet->pts;
            }
            // Read before the flush, as the signal may come while flushCache is still running.
            const int64_t before = out.Idles();
            EXPECT_EQ(decoder.flushCache(false), 0);
            // The flush let go of what the codec held: that delivery ended with a signal too.
            EXPECT_TRUE(out.WaitIdleAfter(before));
            EXPECT_FALSE(decoder.IsDelivering());
            // Makes sure the waiting path was taken at least once; if each delivery had ended
            // before it was asked about, the signals would not have been tested.
            EXPECT_GT(waits, 0);
            EXPECT_EQ(out.size(), Probed("h264.mp4").size() - hiddenTail);
        }
    }
}

TEST_F(HardDecoderTest, HevcNeedsSystemVersion11AndTheFactoryFallsBack) {
    testkit::StatRecorder stats;
    video_test::ReportRecorder reports;
    SetSystemVersion(10.3f);
    TesqoHardDecoder decoder;
    // Refused already in Init, unlike an unsupported stream, which fails only once its parameter
    // sets are decoded.
    EXPECT_EQ(decoder.Init(HardwareConfigFor(4)), kVdecHwErrorUnsupported);

    const struct {
        uint32_t codec;
        uint32_t codecType;
        uint32_t decoderType;  // 0: none
        const char* res;
    } cases[] = {{4, 0, kVideoDecoderTypeFFmpeg, "2"},
                 {4, 1, 0, "3"},
                 {2, 0, kVideoDecoderTypeFFmpeg, "5"},
                 {1, 0, kVideoDecoderTypeHardware, "1"},
                 {9, 2, 0, "6"}};
    FrameCollector out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.res);
        VideoDecodeConfig config = HardwareConfigFor(c.codec);
        config.mCodecType = c.codecType;
        config.mReportId = 3;
        auto made = CreateVideoDecoder(config, &out);
        EXPECT_EQ(made ? made->GetDecoderType() : 0u, c.decoderType);
        // back() is the newest event, so it must be read before the next row creates a decoder and
        // adds its own.
        const auto choice = stats.Events(20302).back();
        EXPECT_EQ(choice.fields.at("res"), c.res);
        EXPECT_EQ(choice.fields.at("mCodec"), std::to_string(c.codec));
        EXPECT_EQ(choice.fields.at("biz_type"), "2");
        const auto report = reports.Events(10202).back();
        EXPECT_EQ(report.reportId, 3);
        // rfind with position 0 matches only at the start, so this is a prefix check. For the
        // first row the text must begin "isH264orHevc=1&rv=2&mWidth=0&mHeight=0&mCodec="; what
        // follows is not compared.
        EXPECT_EQ(report.text.rfind(std::string("isH264orHevc=") +
                                        (c.codec == 1 || c.codec == 4 ? "1" : "0") +
                                        "&rv=" + c.res + "&mWidth=0&mHeight=0&mCodec=",
                                    0),
                  0u);
    }
    EXPECT_EQ(stats.Events(20302).front().fields.at("manufacturer"), "FFMpeg");
}

}  // namespace
