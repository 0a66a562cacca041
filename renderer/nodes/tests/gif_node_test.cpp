// The GIF node: an ffmpeg-made GIF with uneven delays, exploded to PNG frames and timed by
// ffprobe, played at sampled times with and without the image cache (frame shown = the frame
// ffprobe lists as current); the cycle and segment rules; frame-step mode; bad descriptions and
// missing or undecodable frame files.

#include <GLES3/gl3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/GifReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/GLCall.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::LogCapture;

constexpr uint32_t kGifWidth = testing::GifReference::kWidth;
constexpr uint32_t kGifHeight = testing::GifReference::kHeight;

class GifNodeTest : public testing::NodeTest {
  protected:
    GifNodeTest() : NodeTest(kGifWidth, kGifHeight) {}

    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>("gif_node");
        ASSERT_TRUE(testing::MakeGifReference(folder_->path(), "f_", &frames_));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // The whole GIF as one time segment played twice over the node's duration, filling the
    // window.
    static GifDescription Whole(int32_t prefetch) {
        GifDescription d;
        d.duration = 2 * frames_.total;
        d.prefetchCount = prefetch;
        d.framePaths = frames_.pngs;
        for (size_t i = 0; i < frames_.pngs.size(); ++i) d.frameOrder.push_back(int32_t(i));
        d.frameTimes = frames_.times;
        d.segments = {GifSegmentRecord{0, frames_.total, 0, frames_.total, 0}};
        return d;
    }

    std::unique_ptr<GifNode> MakeNode(const GifDescription& d) {
        auto node = std::make_unique<GifNode>(14);
        node->SetEngine(&engine());
        node->SetParams(d);
        node->SetTimeRange(d.start, d.duration);
        return node;
    }

    // What the screen shows after drawing `node` at `pts`, top row first.
    std::vector<uint8_t> Shown(GifNode& node, int64_t pts) {
        return testing::FlipRows(DrawToScreen(node, pts), size_t(kGifWidth) * 4);
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline testing::GifReference frames_;
};

TEST_F(GifNodeTest, ShowsTheFrameFfprobeListsAtSampledTimes) {
    ASSERT_FALSE(frames_.pngs.empty());
    for (int32_t prefetch : {0, 3}) {
        SCOPED_TRACE(prefetch);
        std::unique_ptr<GifNode> node = MakeNode(Whole(prefetch));
        size_t changes = 0;
        int32_t last = -1;
        // 50 times over two cycles, off the frame boundaries by an uneven step.
        for (int i = 0; i < 50; ++i) {
            const int64_t t = i * (2 * frames_.total) / 50 + (i * 7919) % 9000;
            const size_t expected = frames_.FrameAt(t);
            const std::vector<uint8_t> shown = Shown(*node, t);
            EXPECT_EQ(node->GetCurrentFrame(), int32_t(expected)) << "t " << t;
            EXPECT_TRUE(testing::RgbPsnrAtLeast("gif_frame", shown, frames_.rgba[expected],
                                                kGifWidth, kGifHeight, 45.0))
                << "t " << t << " frame " << expected;
            if (node->GetCurrentFrame() != last) ++changes;
            last = node->GetCurrentFrame();
        }
        // Without the cache every change decodes on this thread; with it none does.
        EXPECT_EQ(node->GetDirectDecodes(), prefetch == 0 ? changes : 0u);
    }
}

TEST_F(GifNodeTest, SegmentsStretchAndSqueezeTheCycle) {
    struct Probe {
        int64_t t;
        int64_t frameTime;
    };
    struct Case {
        const char* name;
        std::vector<GifSegmentRecord> segments;
        int64_t threshold;
        int64_t duration;
        int64_t cycle;
        std::vector<int64_t> playLengths;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // At or above the threshold the capped segment plays its cap, the other the rest.
        {"stretch",
         {{0, 1000, 0, 1000, 0}, {1000, 2000, 0, 1000, 500}},
         0,
         4000,
         4000,
         {3500, 500},
         {{0, 0}, {999, 999}, {1000, 0}, {3499, 499}, {3500, 1000}, {3999, 1499}, {4000, 0}}},
        // A shrinking segment maps its play length over its whole span.
        {"squeeze",
         {{0, 1000, 0, 1000, 0}, {1000, 2000, 1, 1000, 500}},
         0,
         4000,
         4000,
         {3500, 500},
         {{3500, 1000}, {3750, 1500}, {3998, 1996}}},
        // Below the threshold every segment plays its minimum (capped), nothing uncapped grows.
        {"below threshold",
         {{0, 1000, 0, 1000, 800}, {1000, 2000, 0, 1000, 500}},
         10000,
         4000,
         4000,
         {800, 500},
         {{799, 799}, {800, 1000}, {1299, 1499}, {3000, 1200}}},
        // A cycle shorter than the minimums grows to their sum.
        {"short cycle",
         {{0, 1000, 0, 1000, 0}, {1000, 2000, 0, 1000, 0}},
         0,
         1000,
         2000,
         {1000, 2000},
         {{500, 500}, {1500, 1500}, {2500, 500}}},
        // Three segments, the middle one stretched.
        {"three",
         {{0, 100, 0, 100, 100}, {100, 200, 0, 100, 0}, {200, 300, 0, 100, 100}},
         0,
         1000,
         1000,
         {100, 800, 100},
         {{50, 50}, {150, 150}, {899, 199}, {900, 200}, {999, 299}}},
        // Four segments and none at all give no frame time.
        {"four",
         {{0, 1, 0, 1, 0}, {1, 2, 0, 1, 0}, {2, 3, 0, 1, 0}, {3, 4, 0, 1, 0}},
         0,
         100,
         100,
         {1, 1, 1, 100},
         {{0, -1}, {50, -1}}},
        {"none", {}, 0, 1000, 1000, {}, {{10, -1}}},
        // Segments beginning below 0 or ending before they begin are dropped.
        {"bad segments",
         {{-5, 10, 0, 0, 0}, {20, 10, 0, 0, 0}, {0, 100, 0, 100, 0}},
         0,
         1000,
         1000,
         {1000},
         {{150, 50}}},
        // A squeezed span far into a long cycle maps without overflow.
        {"squeezed far",
         {{0, 1000, 1, 0, 500}},
         0,
         4'000'000'000'000'000'000,
         4'000'000'000'000'000'000,
         {500},
         {{3'000'000'000'000'000'250, 500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifDescription d;
        d.duration = c.duration;
        d.stretchThreshold = c.threshold;
        d.segments = c.segments;
        GifNode node(1);
        node.SetParams(d);
        EXPECT_EQ(node.GetCycleLength(), c.cycle);
        ASSERT_EQ(node.GetSegments().size(), c.playLengths.size());
        for (size_t i = 0; i < c.playLengths.size(); ++i) {
            EXPECT_EQ(node.GetSegments()[i].GetPlayLength(), c.playLengths[i]) << i;
        }
        for (const Probe& p : c.probes) EXPECT_EQ(node.MapTime(p.t), p.frameTime) << p.t;
    }
}

TEST_F(GifNodeTest, FrameChoiceAndUndefinedTimesShowFrameZero) {
    GifDescription d;
    d.duration = 1000;
    d.framePaths = {"a.png", "b.png", "c.png"};
    d.frameOrder = {0, 1, 2};
    d.frameTimes = {0, 100, 250};
    GifNode node(1);
    node.SetParams(d);
    const std::pair<int64_t, int32_t> probes[] = {{-1, 0},
                                                  {0, 0},
                                                  {99, 0},
                                                  {100, 1},
                                                  {249, 1},
                                                  {250, 2},
                                                  {std::numeric_limits<int64_t>::max(), 2}};
    for (auto [t, index] : probes) EXPECT_EQ(node.FrameIndexAt(t), index) << t;

    // A cycle of 0 (no duration, no segments) shows frame 0 whatever the time.
    d.duration = 0;
    node.SetParams(d);
    EXPECT_EQ(node.GetCycleLength(), 0);
    EXPECT_EQ(node.MapTime(500), 0);
    EXPECT_EQ(node.FrameIndexAt(500), 0);

    // Hostile times saturate instead of overflowing.
    d.start = std::numeric_limits<int64_t>::max() - 5;
    d.duration = std::numeric_limits<int64_t>::max();
    d.segments = {{0, 10, 1, std::numeric_limits<int64_t>::max(), 3}};
    node.SetParams(d);
    EXPECT_GE(node.GetCycleLength(), 0);
    node.MapTime(std::numeric_limits<int64_t>::min());
}

TEST_F(GifNodeTest, SetParamsDropsIndicesOutsideThePathsAndUnmatchedEntries) {
    struct Case {
        const char* name;
        std::vector<int32_t> order;
        std::vector<int64_t> times;
        int32_t count;
        const char* line;
        std::vector<std::pair<int64_t, int32_t>> probes;
    };
    const Case cases[] = {
        {"outside",
         {0, 5, -1, 1},
         {0, 10, 20, 30},
         2,
         "outside the 2 frame paths",
         {{29, 0}, {30, 1}}},
        {"more indices",
         {0, 1, 0},
         {0, 40},
         2,
         "3 frame indices but 2 frame times",
         {{39, 0}, {40, 1}}},
        {"more times", {1}, {0, 40, 80}, 1, "1 frame indices but 3 frame times", {{80, 0}}},
        {"none kept", {7, 8}, {0, 1}, 0, "outside the 2 frame paths", {{5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifDescription d;
        d.duration = 1000;
        d.framePaths = {"a.png", "b.png"};
        d.frameOrder = c.order;
        d.frameTimes = c.times;
        LogCapture log;
        GifNode node(1);
        node.SetEngine(&engine());
        node.SetParams(d);
        EXPECT_EQ(node.GetFrameCount(), c.count);
        EXPECT_EQ(log.CountContaining(c.line), 1u);
        for (auto [t, index] : c.probes) EXPECT_EQ(node.FrameIndexAt(t), index) << t;
        // Nothing to show: the node hides itself, draws nothing.
        node.SetTimeRange(0, 1000);
        if (c.count == 0) {
            DrawToScreen(node, 10);
            EXPECT_EQ(node.GetVisible(), 0);
        }
    }
}

TEST_F(GifNodeTest, MissingOrUndecodableFramesKeepTheLastPicture) {
    ASSERT_FALSE(frames_.pngs.empty());
    const std::string garbage = folder_->File("garbage.png");
    ASSERT_TRUE(testkit::WriteFileText(garbage, "not a picture"));
    GifDescription d;
    d.duration = 300;
    d.framePaths = {frames_.pngs[0], folder_->File("missing.png"), garbage, frames_.pngs[1]};
    d.frameOrder = {0, 1, 2, 3};
    d.frameTimes = {0, 100, 200, 250};
    d.segments = {{0, 300, 0, 300, 0}};
    for (int32_t prefetch : {0, 2}) {
        SCOPED_TRACE(prefetch);
        d.prefetchCount = prefetch;
        std::unique_ptr<GifNode> node = MakeNode(d);
        LogCapture log;
        EXPECT_TRUE(testing::RgbPsnrAtLeast("gif_first", Shown(*node, 50), frames_.rgba[0],
                                            kGifWidth, kGifHeight, 45.0));
        EXPECT_TRUE(testing::RgbPsnrAtLeast("gif_missing", Shown(*node, 150), frames_.rgba[0],
                                            kGifWidth, kGifHeight, 45.0));
        EXPECT_EQ(log.CountContaining("file not existed: " + folder_->File("missing.png")), 1u);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("gif_garbage", Shown(*node, 220), frames_.rgba[0],
                                            kGifWidth, kGifHeight, 45.0));
        EXPECT_EQ(node->GetVisible(), 1);
        EXPECT_TRUE(testing::RgbPsnrAtLeast("gif_after", Shown(*node, 260), frames_.rgba[1],
                                            kGifWidth, kGifHeight, 45.0));
        EXPECT_EQ(TOLM_GL(glGetError), GLenum(GL_NO_ERROR));
    }
    // A node whose only frame is missing hides itself.
    d.framePaths = {folder_->File("missing.png")};
    d.frameOrder = {0};
    d.frameTimes = {0};
    std::unique_ptr<GifNode> node = MakeNode(d);
    const std::vector<uint8_t> shown = DrawToScreen(*node, 10);
    EXPECT_EQ(node->GetVisible(), 0);
    EXPECT_EQ(testing::PixelAt(shown, kGifWidth, 10, 10), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(GifNodeTest, VisibilityFrameStepModeAndBadPlacement) {
    ASSERT_FALSE(frames_.pngs.empty());
    GifDescription d = Whole(0);
    d.start = 500'000;
    std::unique_ptr<GifNode> node = MakeNode(d);
    // Presentation-time mode: visible from start, hidden at start + duration.
    const std::pair<int64_t, uint8_t> times[] = {
        {d.start - 1, 0}, {d.start, 1}, {d.start + d.duration - 1, 1}, {d.start + d.duration, 0}};
    for (auto [pts, visible] : times) {
        node->Update(pts);
        EXPECT_EQ(node->GetVisible(), visible) << pts;
    }

    // Frame-step mode: successive updates show start, start + 40 ms, ... whatever the pts.
    d.frameStepMode = 1;
    node = MakeNode(d);
    for (int64_t step = 0; step < 5; ++step) {
        node->Update(0);
        EXPECT_EQ(node->GetVisible(), 1);
        EXPECT_EQ(node->GetLastMappedTime(), step * GifNode::kStepInterval);
    }

    // A placement that is not finite draws nothing and raises no GL error.
    d.frameStepMode = 0;
    d.start = 0;
    d.center = Vec2(std::nanf(""), 0.5f);
    node = MakeNode(d);
    const std::vector<uint8_t> shown = DrawToScreen(*node, 10);
    EXPECT_EQ(testing::PixelAt(shown, kGifWidth, 32, 24), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(TOLM_GL(glGetError), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace tolm
