// Streams whose end is damaged (a faststart MP4 cut short, its last packet partial) through the
// FFmpeg video decoder, directly and through the decoder plugin: every picture ffmpeg gets out of
// the same file comes out, the pictures held for reordering included, and the flush succeeds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/media/decode/tests/sink_plugin.h"
#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/FFmpegVideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"
#include "testing/TestKit.h"

namespace {

using zerivo::MicroCoreHandler;

using namespace zerivo::nerbo;
using video_test::FrameCollector;
using video_test::ReadVideoPackets;

using video_test::kDecoderId;
using video_test::kSinkId;

// The suite setup makes the cut files and their reference results once, and both tests then walk
// the same static list of cuts. A cut's name leads to the clip and to the .count and .md5 files
// beside it, while its codec number goes into the decoder config. One test calls the decoder
// directly and the other sends the same packets through a plugin linked to a sink; both end with a
// flush before comparing frame digests in order.
struct Cut {
    std::string name;
    uint32_t codec;
};

// B-frame H.264 and HEVC clips with the index in front, each cut at half and at nine tenths of
// its size, with ffprobe's decoded-frame count and ffmpeg's frame digests of every cut file.
class DamagedEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        const std::string source = "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 ";
        // With the index in front, a cut removes only picture data from the end, so the file can
        // still be opened and its packets listed.
        ASSERT_TRUE(testkit::FfmpegAll({
            source + "-c:v libx264 -bf 3 -g 30 -movflags +faststart '" + File("h264.mp4") + "'",
            source + "-c:v libx265 -x265-params log-level=error:bframes=3 -movflags +faststart '" +
                File("hevc.mp4") + "'",
        }));
        std::vector<std::string> refs;
        for (const auto& [whole, codec] : {std::pair{"h264", 1u}, std::pair{"hevc", 4u}}) {
            const std::string bytes = testkit::ReadFileText(File(std::string(whole) + ".mp4"));
            ASSERT_GT(bytes.size(), 1000u);
            for (int percent : {50, 90}) {
                Cut cut{std::string(whole) + "_" + std::to_string(percent) + ".mp4", codec};
                // Multiplying before dividing keeps the percentage exact up to the final rounding
                // down: 12345 bytes at 90 percent leave 11110.
                testkit::WriteFileText(File(cut.name),
                                       bytes.substr(0, bytes.size() * percent / 100));
                // -count_frames makes ffprobe decode the stream, so the number covers frames that
                // really come out, not the samples the index still lists. csv=p=0 leaves the bare
                // number that ProbedCount parses.
                refs.push_back(
                    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames -of csv=p=0 '" +
                    File(cut.name) + "' > '" + File(cut.name) + ".count'");
                refs.push_back(testkit::FfmpegCommand(
                    video_test::FrameMd5Args(File(cut.name), "yuv420p", File(cut.name) + ".md5")));
                cuts_.push_back(cut);
            }
        }
        ASSERT_TRUE(testkit::RunAll(refs));
    }
    // The list is static, so a repeated run of the suite in one process would otherwise append to
    // it and find eight cuts instead of four.
    static void TearDownTestSuite() {
        cuts_.clear();
        dir_.reset();
    }
    static std::string File(const std::string& name) { return dir_->File(name); }
    // std::stoul stops at the newline after the number and throws if the file holds no number, so
    // a failed probe cannot pass as a count of zero.
    static size_t ProbedCount(const Cut& cut) {
        return static_cast<size_t>(std::stoul(testkit::ReadFileText(File(cut.name) + ".count")));
    }
    static std::vector<std::string> Reference(const Cut& cut) {
        return video_test::ParseFrameMd5s(testkit::ReadFileText(File(cut.name) + ".md5"));
    }
    static VideoDecodeConfig ConfigFor(uint32_t codec) {
        VideoDecodeConfig config;
        config.mCodec = codec;
        // FFmpeg is named explicitly because the plugin otherwise starts with the hardware
        // decoder.
        config.mCodecType = kVideoCodecTypeFFmpeg;
        config.mLogId = 3;
        return config;
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    static inline std::vector<Cut> cuts_;
};

TEST_F(DamagedEndTest, DecoderDeliversEveryFrameFfmpegDelivers) {
    // Two clips at two lengths each; with an empty list the loop below would pass without checking
    // anything.
    ASSERT_EQ(cuts_.size(), 4u);
    for (const Cut& cut : cuts_) {
        SCOPED_TRACE(cut.name);
        const auto packets = ReadVideoPackets(File(cut.name));
        ASSERT_GT(packets.size(), 10u);
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            // The decoder keeps a pointer to the collector, so the collector is declared first and
            // destroyed last.
            FrameCollector out;
            FFmpegVideoDecoder decoder;
            decoder.SetCallback(&out);
            VideoDecodeConfig config = ConfigFor(cut.codec);
            config.mThreads = threads;
            ASSERT_EQ(decoder.Init(config), 0);
            // The damaged last packet may be refused; nothing else is.
            for (size_t i = 0; i + 1 < packets.size(); ++i)
                EXPECT_EQ(decoder.Decode(packets[i].get()), 0) << "packet " << i;
            const int32_t last = decoder.Decode(packets.back().get());
            EXPECT_TRUE(last == 0 || last == kVdecWarnInvalidData) << last;
            // Pictures held for reordering leave the decoder only here, so the count and digests
            // are compared afterwards.
            EXPECT_EQ(decoder.flushCache(false), 0);
            EXPECT_EQ(out.size(), ProbedCount(cut));
            EXPECT_EQ(out.md5s(), Reference(cut));
        }
    }
}

TEST_F(DamagedEndTest, PluginDeliversEveryFrameFfmpegDelivers) {
    for (const Cut& cut : cuts_) {
        SCOPED_TRACE(cut.name);
        auto core = std::make_shared<MicroCoreHandler>();
        auto sink = std::make_shared<decode_test::SinkPlugin>(core.get(), kSinkId, 1);
        sink->CommonInit();
        auto plugin = std::make_shared<VideoDecoderPlugin>(core.get(), kDecoderId);
        plugin->CommonInit();
        // State reports go to the sink that also receives the frames, which lets the end of the
        // test look for a failed flush.
        plugin->SetEventAddr(kSinkId);
        ASSERT_EQ(plugin->Init(ConfigFor(cut.codec)), 0);
        ASSERT_EQ(core->LinkSourceDest(plugin, sink, nullptr), 0);
        for (const auto& p : ReadVideoPackets(File(cut.name)))
            ASSERT_EQ(core->SendData(plugin, p), 0);
        core->SendMsg(kDecoderId, std::make_shared<VideoDecoderPluginFlushMsg>(kSinkId, true));
        const size_t expected = ProbedCount(cut);
        auto frames = [&] {
            std::vector<std::string> md5s;
            for (const auto& d : sink->DataOf<RcPluginData<VideoFrame>>())
                if (d->frame()) md5s.push_back(video_test::FrameMd5(*d->frame()));
            return md5s;
        };
        // The flush answer arrives as a message and the pictures as data, so neither proves that
        // the other has arrived. A timeout is not fatal, so the shutdown below still runs.
        EXPECT_TRUE(testkit::WaitUntil([&] {
            return sink->MsgsOf<VideoDecoderPluginFlushRsp>().size() == 1 &&
                   frames().size() >= expected;
        }));
        // The plugin is drained before the sink because its remaining work may still deliver
        // there. The wait accepts more frames than expected, so a surplus picture shows up only in
        // the comparison that follows.
        plugin->Flush();
        sink->Flush();
        EXPECT_EQ(frames(), Reference(cut));
        // The damaged packet may be reported as such; the flush itself never fails.
        for (const auto& m : sink->MsgsOf<VideoDecoderPluginStateRsp>())
            EXPECT_NE(m->code, kVdecErrorFlush);
        plugin->CommonUninit();
        sink->CommonUninit();
        core->UnInit();
    }
}

}  // namespace
