// The display nodes (tags 5 and 6) report the size of the picture they show, so that the
// blurred-background fill wrapped around one lays the picture at its own aspect instead of the
// window's: a 2:1 testsrc2 picture behind each display node kind, with and without the rescale
// pass, and the fill of a blurred-background group on a 720 x 1280 window.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/gl/OffscreenView.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/LayoutTestSupport.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::BlurRange;

using testing::kPortraitFrameHeight;
using testing::kPortraitFrameWidth;

class DisplayFrameSizeTest : public testing::NodeTest {
  protected:
    DisplayFrameSizeTest() : NodeTest(kPortraitFrameWidth, kPortraitFrameHeight) {}

    void SetUp() override {
        NodeTest::SetUp();
        folder_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testing::MakeReferencePictures(folder_->path(), 720, 360, &pictures_));
        picture_ = std::make_unique<testing::LayoutPictureNode>(1);
        picture_->SetEngine(&engine());
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), pictures_.colourA);
        ASSERT_TRUE(texture);
        picture_->SetPicture(texture, true);
    }
    void TearDown() override {
        picture_.reset();
        folder_.reset();
        NodeTest::TearDown();
    }

    std::unique_ptr<testkit::TempDir> folder_;
    testing::ReferencePictures pictures_;
    std::unique_ptr<testing::LayoutPictureNode> picture_;
};

TEST_F(DisplayFrameSizeTest, DisplayNodesReportThePictureTheyShow) {
    struct Case {
        const char* name;
        bool second;           // DisplayNode2, else DisplayNode
        bool withInput;        // the picture is the node's input
        uint32_t targetW = 0;  // DisplayNode2's rescale target
        uint32_t targetH = 0;
        uint8_t rescale = 1;
        float width, height;
    };
    const Case cases[] = {
        {"tag 5", false, true, 0, 0, 1, 720, 360},
        {"tag 5 without input", false, false, 0, 0, 1, 0, 0},
        {"tag 6", true, true, 0, 0, 1, 720, 360},
        {"tag 6 without input", true, false, 0, 0, 1, 0, 0},
        {"tag 6 rescaled", true, true, 640, 640, 1, 640, 640},
        {"tag 6 rescale off", true, true, 640, 640, 0, 720, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CommonDisplayNode> display;
        if (c.second) {
            auto node = std::make_unique<DisplayNode2>(2);
            node->SetTargetSize(c.targetW, c.targetH);
            node->SetRescaleEnabled(c.rescale);
            display = std::move(node);
        } else {
            display = std::make_unique<DisplayNode>(2);
        }
        display->SetEngine(&engine());
        if (c.withInput) ASSERT_TRUE(display->SetInput(picture_.get(), 0));
        const Vec2 size = display->GetFrameSize();
        EXPECT_EQ(size.x, c.width);
        EXPECT_EQ(size.y, c.height);
        display->RemoveAllInputs();
    }
}

// A display node in a view, wrapped by the blurred-background group: inside the blur range the
// fill takes the 2:1 picture's aspect (the window's is 9:16) and divides the offset by the height.
TEST_F(DisplayFrameSizeTest, BlurredFillTakesTheAspectOfTheDisplayedPicture) {
    auto view =
        std::make_shared<platform::OffscreenView>(kPortraitFrameWidth, kPortraitFrameHeight);
    view->SetScale(1.0);
    DisplayNode2 display(2);
    display.SetEngine(&engine());
    ASSERT_TRUE(display.SetInput(picture_.get(), 0));
    display.SetWindow(view);
    BackgroundDisplayNodeGroup group(3);
    group.SetEngine(&engine());
    ASSERT_TRUE(group.addNode(&display));
    group.setBlurRanges({BlurRange{0, 5'000'000, 0, 20.0f}});
    DrawToScreen(group, 1'000'000);
    ASSERT_EQ(group.GetRunningNode(), &group.GetBlurFillNode());
    EXPECT_FLOAT_EQ(group.GetBlurFillNode().GetInAspect(), 2.0f);
    EXPECT_FLOAT_EQ(group.GetBlurFillNode().GetOutAspect(),
                    float(kPortraitFrameWidth) / float(kPortraitFrameHeight));
    EXPECT_FLOAT_EQ(group.GetBlurFillNode().GetBlurOffsetUniform(), 20.0f / kPortraitFrameHeight);
    group.Reset();
}

}  // namespace
}  // namespace tolm
