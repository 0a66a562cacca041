// Hidden (discarded) packets on the hardware path with the reorder cache: their placeholders take
// their turn behind the pictures submitted before them, so a hidden run that starts a new group
// right after shown pictures does not hold those pictures back.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/media/decode/tests/video_test_support.h"
#include "engine/media/decode/video/TesqoHardDecoder.h"
#include "testing/TestKit.h"

namespace {

using namespace zerivo::nerbo;
using video_test::FrameCollector;
using video_test::ReadVideoPackets;
using Packets = std::vector<std::shared_ptr<VideoPacket>>;

class HiddenPacketsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::FfmpegAll(
            {"-f lavfi -i testsrc2=size=64x48:rate=25 -t 1.2 -c:v libx264 -bf 3 -g 12 '" +
             File("h264.mp4") + "'"}));
        ASSERT_TRUE(testkit::RunAll(
            {video_test::ProbeFramePtsCommand(File("h264.mp4"), File("h264.mp4.pts"))}));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string File(const std::string& name) { return dir_->File(name); }
    static inline std::unique_ptr<testkit::TempDir> dir_;
};

TEST_F(HiddenPacketsTest, HiddenGroupAfterShownPicturesLetsThemOutWithoutAFlush) {
    auto packets = ReadVideoPackets(File("h264.mp4"));
    const std::vector<int64_t> probed =
        video_test::ParseProbedPtsUs(testkit::ReadFileText(File("h264.mp4.pts")));
    ASSERT_EQ(probed.size(), 30u);
    // The first (closed) group shows; then, hidden, the last group (shorter, so that its
    // counts stay below those of the first group's last pictures) twice, as a pool stepping
    // around without a flush; the stream stops there.
    Packets again = ReadVideoPackets(File("h264.mp4"));
    Packets sent;
    size_t shown = 0;
    size_t keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i]->flags == 5) ++keys;
        if (keys == 1 && packets[i]->flags != 5) ++shown;
        if (keys <= 1) sent.push_back(packets[i]);
    }
    ++shown;  // the key frame
    ASSERT_EQ(keys, 3u);
    for (Packets* run : {&packets, &again}) {
        size_t seen = 0;
        for (const auto& p : *run) {
            if (p->flags == 5) ++seen;
            if (seen < 3) continue;
            p->discard = 1;
            sent.push_back(p);
        }
    }

    FrameCollector out;
    TesqoHardDecoder decoder;
    decoder.SetCallback(&out);
    VideoDecodeConfig config;
    config.mCodec = 1;
    ASSERT_EQ(decoder.Init(config), 0);
    for (const auto& p : sent) ASSERT_EQ(decoder.Decode(p.get()), 0);
    // No flush: the hidden key frame must let the first group's last pictures out once the
    // codec gives them. The session delivers on its own thread, so wait for it (bounded).
    const std::vector<int64_t> expected(probed.begin(), probed.begin() + long(shown));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.pts().size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(out.pts(), expected);
    ASSERT_EQ(decoder.flushCache(false), 0);
    EXPECT_EQ(out.pts(), expected);  // and nothing hidden at the end
}

}  // namespace
