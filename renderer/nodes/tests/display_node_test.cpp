// The display node of tag 5 on real offscreen views: the input stretched over the whole view
// against ffmpeg's scale; the timed capture fires within its tolerance and hands over the view's
// picture; a missing or empty window skips the frame with a log line; a capture without a
// surface fails with -1.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/OffscreenView.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/tests/support/EffectTestSupport.h"

namespace tolm {
namespace {

using platform::OffscreenView;
using testing::EffectTest;

// Runs the display node on offscreen views and judges it by the frames the view presents, the
// pixels a capture returns and the lines it logs. The tests share one path: a leaf picture becomes
// input 0, SetWindow hands over the view, and Draw renders and presents one frame, after Update
// where a time matters. Drawing also changes the window size of the engine the fixture lends out,
// so tests with another view size put it back to kWidth x kHeight. ClearInputs unlinks the leaf
// while node and leaf both still exist.
class DisplayNodeTest : public EffectTest {
  protected:
    // Scale 1 keeps the presented frame at the bounds' own size, so frame sizes can be compared
    // directly with the numbers passed here.
    static std::shared_ptr<OffscreenView> View(uint32_t width, uint32_t height) {
        auto view = std::make_shared<OffscreenView>(width, height);
        view->SetScale(1.0);
        return view;
    }

    // The effect leaf stores the picture top row first in GL order (as the effect tests read it
    // back), which a view presents bottom row up: the reference is flipped the same way.
    std::vector<uint8_t> Reference(const std::string& name, uint32_t width, uint32_t height) {
        std::vector<uint8_t> rgba;
        // EXPECT rather than ASSERT, because a method that returns a value can't use ASSERT. If
        // ffmpeg fails, the test goes on and the comparison gets whatever is in the buffer.
        EXPECT_TRUE(testing::FfmpegGraphToRgba(
            Folder(), name, {pictures_.colourA},
            "[0:v]scale=" + std::to_string(width) + ":" + std::to_string(height) + ",vflip[out]",
            width, height, &rgba));
        return rgba;
    }
};

TEST_F(DisplayNodeTest, InputIsStretchedOverTheView) {
    struct Case {
        const char* name;
        uint32_t width, height;
    };
    // The tall view changes the aspect ratio, so bars or cropping instead of stretching would fail
    // against the reference. The wide view keeps a 16:9 picture's shape and tests plain
    // enlargement.
    const Case cases[] = {{"tall", 360, 640}, {"wide", 1280, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
        std::shared_ptr<OffscreenView> view = View(c.width, c.height);
        DisplayNode display(2);
        display.SetEngine(&engine());
        ASSERT_TRUE(display.SetInput(leaf.get(), 0));
        display.SetWindow(view);
        display.Update(0);
        display.Draw(Mat4());
        ASSERT_EQ(view->PresentedFrameCount(), 1u);
        const OffscreenView::Frame frame = view->LastFrame();
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        // A PSNR floor instead of equality leaves room for the two scalers to filter differently.
        EXPECT_TRUE(testing::RgbPsnrAtLeast(std::string("display_node_") + c.name, frame.rgba,
                                            Reference(c.name, c.width, c.height), c.width, c.height,
                                            35.0));
        display.ClearInputs();
        // The draw left the engine at the view's size, which would carry over into the next case.
        engine().SetWindowSize(kWidth, kHeight);
    }
}

TEST_F(DisplayNodeTest, TimedCaptureFiresWithinItsTolerance) {
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    std::shared_ptr<OffscreenView> view = View(kWidth, kHeight);
    DisplayNode display(2);
    display.SetEngine(&engine());
    ASSERT_TRUE(display.SetInput(leaf.get(), 0));
    display.SetWindow(view);
    std::vector<int64_t> fired;
    std::vector<uint8_t> captured;
    // The capture operation is called inside the callback, while the frame is at hand. A failed
    // ASSERT in the lambda leaves just the lambda, so the checks after the loop still run.
    display.SetCaptureCallback(
        [&](int64_t pts, const DisplayNode::CaptureOperation& capture) {
            fired.push_back(pts);
            std::shared_ptr<uint8_t[]> pixels;
            uint32_t width = 0, height = 0;
            ASSERT_EQ(capture(&pixels, &width, &height), 0);
            ASSERT_EQ(width, kWidth);
            ASSERT_EQ(height, kHeight);
            // Four bytes a pixel without row padding. The copy outlives the local pixel pointer,
            // and a second firing replaces the first one's picture.
            captured.assign(pixels.get(), pixels.get() + size_t(width) * height * 4);
        },
        2'000'000, 20'000);
    // The distances from the target 2'000'000 are 40'000, 15'000, 15'000 and 25'000. With a
    // tolerance of 20'000 the middle two fire, one on each side, so the first firing doesn't
    // disarm the capture.
    for (int64_t pts : {1'960'000, 1'985'000, 2'015'000, 2'025'000}) {
        display.Update(pts);
        display.Draw(Mat4());
    }
    EXPECT_EQ(fired, (std::vector<int64_t>{1'985'000, 2'015'000}));
    EXPECT_EQ(view->PresentedFrameCount(), 4u);
    // The capture comes from 2'015'000 and the last frame from 2'025'000. They can be compared
    // because the input is a still picture.
    EXPECT_TRUE(testing::ImagesMatch("display_node_capture", captured, view->LastFrame().rgba,
                                     kWidth, kHeight));
    display.ClearInputs();
}

TEST_F(DisplayNodeTest, ResizedViewRebuildsTheSurface) {
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    std::shared_ptr<OffscreenView> view = View(kWidth, kHeight);
    DisplayNode display(2);
    display.SetEngine(&engine());
    ASSERT_TRUE(display.SetInput(leaf.get(), 0));
    display.SetWindow(view);
    display.Draw(Mat4());
    // Nothing tells the node about the new bounds; the next Draw has to notice them itself and
    // carry them to both its surface and the engine.
    view->SetBounds(360, 640);
    display.Draw(Mat4());
    EXPECT_EQ(display.GetSurfaceWidth(), 360u);
    EXPECT_EQ(display.GetSurfaceHeight(), 640u);
    EXPECT_EQ(engine().GetWindowWidth(), 360u);
    ASSERT_EQ(view->PresentedFrameCount(), 2u);
    EXPECT_EQ(view->LastFrame().width, 360u);
    EXPECT_TRUE(testing::RgbPsnrAtLeast("display_node_resized", view->LastFrame().rgba,
                                        Reference("resized", 360, 640), 360, 640, 35.0));
    display.ClearInputs();
    engine().SetWindowSize(kWidth, kHeight);
}

TEST_F(DisplayNodeTest, MissingOrEmptyWindowSkipsTheFrame) {
    std::unique_ptr<testing::PictureNode> leaf = Leaf(pictures_.colourA);
    DisplayNode display(2);
    display.SetEngine(&engine());
    ASSERT_TRUE(display.SetInput(leaf.get(), 0));
    testing::LogCapture log;
    display.Draw(Mat4());
    EXPECT_EQ(log.CountContaining("no window"), 1u);

    std::shared_ptr<OffscreenView> empty = View(0, 0);
    display.SetWindow(empty);
    display.Draw(Mat4());
    EXPECT_EQ(empty->PresentedFrameCount(), 0u);
    EXPECT_EQ(log.CountContaining("context get size(0, 0)"), 1u);

    {
        // The node must not keep the window alive: this block holds the last owner, so the Draw
        // after it finds the view gone. The frame presented inside shows that the two skipped
        // draws before it did no lasting harm.
        std::shared_ptr<OffscreenView> gone = View(kWidth, kHeight);
        display.SetWindow(gone);
        display.Draw(Mat4());
        EXPECT_EQ(gone->PresentedFrameCount(), 1u);
    }
    display.Draw(Mat4());
    EXPECT_EQ(log.CountContaining("the window went away"), 1u);

    // An engine but neither window nor input, so there is no surface to read from.
    DisplayNode bare(3);
    bare.SetEngine(&engine());
    std::shared_ptr<uint8_t[]> pixels;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(bare.ScreenCapture(&pixels, &width, &height), -1);
    EXPECT_EQ(log.CountContaining("ScreenCapture fail, can not new render target"), 1u);
    display.ClearInputs();
}

}  // namespace
}  // namespace tolm
