// The layout node at 640 x 360: a testsrc2 picture placed at half size in a quarter of the frame
// with alpha 0.5 equals ffmpeg's overlay of the scaled picture with that alpha; the node shows
// from its start to start + duration, both ends included.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/VideoLayoutNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/LayoutTestSupport.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/options/VideoLayoutOption.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::VideoLayoutOption;

using testing::kFrameHeight;
using testing::kFrameWidth;
// Starting above zero leaves room for a time before the start. The last shown time is kStart +
// kDuration = 2'000'000.
constexpr int64_t kStart = 1'000'000;
constexpr int64_t kDuration = 1'000'000;

// Holds a layout node already wired to a picture, so the tests differ only in the time they draw
// at.
class VideoLayoutTest : public testing::NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        folder_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(
            testing::MakeReferencePictures(folder_->path(), kFrameWidth, kFrameHeight, &pictures_));
        picture_ = std::make_unique<testing::LayoutPictureNode>(2);
        picture_->SetEngine(&engine());
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), pictures_.colourA);
        ASSERT_TRUE(texture);
        picture_->SetPicture(texture, false);
        node_ = std::make_unique<VideoLayoutNode>(1);
        node_->SetEngine(&engine());
        node_->SetTimeRange(kStart, kDuration);
        VideoLayoutOption option;
        // Both are fractions of the frame. Half of 640 x 360 is 320 x 180, and the position names
        // the picture's centre: (160, 90) from the top left, so it fills x 0 to 319 and y 0 to
        // 179.
        option.size = {0.5f, 0.5f};
        option.position = {0.25f, 0.25f};
        option.alpha = 0.5f;
        node_->SetLayoutOption(option);
        ASSERT_TRUE(node_->SetInput(picture_.get(), 0));
    }
    void TearDown() override {
        // The layout node was given the picture as a raw pointer, so it goes first. Both nodes are
        // released before the base class tears down.
        node_.reset();
        picture_.reset();
        folder_.reset();
        NodeTest::TearDown();
    }

    std::unique_ptr<testkit::TempDir> folder_;
    testing::ReferencePictures pictures_;
    std::unique_ptr<testing::LayoutPictureNode> picture_;
    std::unique_ptr<VideoLayoutNode> node_;
};

TEST_F(VideoLayoutTest, EqualsFfmpegOverlayWithAlpha) {
    // The filter multiplies the picture's alpha by 0.5 and lays it over black, so a white pixel
    // comes out near 128 and the other three quarters stay black.
    std::vector<uint8_t> expected;
    // Read-back rows run from the bottom: the top-left quarter is at rows 180 and up.
    ASSERT_TRUE(testing::FfmpegGraphToRgba(
        folder_->path(), "layout", {pictures_.colourA},
        "[0]scale=320:180:flags=area,format=rgba,colorchannelmixer=aa=0.5[p];"
        "color=black:s=640x360,format=rgba[bg];[bg][p]overlay=0:180,format=rgba[out]",
        kFrameWidth, kFrameHeight, &expected));
    // The middle of the range, 1'500'000, keeps this test clear of the boundary rules checked
    // below.
    const std::vector<uint8_t> drawn = DrawToScreen(*node_, kStart + kDuration / 2);
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("video_layout", drawn, expected, kFrameWidth, kFrameHeight, 35.0));
}

TEST_F(VideoLayoutTest, ShownFromStartToEndInclusive) {
    struct Case {
        int64_t pts;
        bool shown;
    };
    // One step either side of both ends: 999'999 and 2'000'001 are hidden, 1'000'000 and 2'000'000
    // are shown.
    const Case cases[] = {{kStart - 1, false},
                          {kStart, true},
                          {kStart + kDuration, true},
                          {kStart + kDuration + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        const std::vector<uint8_t> drawn = DrawToScreen(*node_, c.pts);
        // IsShown takes no time, so it is read after the draw at c.pts.
        EXPECT_EQ(node_->IsShown(), c.shown);
        size_t lit = 0;
        // Looks at every fourth byte, the alpha. Dark picture pixels still count as drawn, and a
        // hidden node must leave alpha 0 across the frame.
        for (size_t i = 0; i < drawn.size(); i += 4) lit += drawn[i + 3] != 0;
        EXPECT_EQ(lit > 0, c.shown);
    }
}

}  // namespace
}  // namespace tolm
