// The blurred-background display group on a 720 x 1280 window around a stand-in display node that
// fits a 2:1 testsrc2 picture: range look-up, the fitted picture unchanged inside a range with
// blurred bars, the plain display outside, the blur set-up from the range's radius, and a group
// without a display node.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/LayoutTestSupport.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using zerivo::nerbo::BlurRange;

using testing::kPortraitFrameHeight;
using testing::kPortraitFrameWidth;
// The fitted 720 x 360 picture's rows.
constexpr uint32_t kTop = 460;
constexpr uint32_t kRows = 360;

class BackgroundDisplayGroupTest : public testing::NodeTest {
  protected:
    BackgroundDisplayGroupTest() : NodeTest(kPortraitFrameWidth, kPortraitFrameHeight) {}

    // The pictures and the fitted references are the same for every test.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testing::MakeReferencePictures(folder_->path(), 720, 360, &pictures_));
        const std::string fit = "[0:v]scale=720:360,format=rgba[out]";
        ASSERT_TRUE(testing::FfmpegGraphsToRgba(
            folder_->path(),
            {{"fitted", {pictures_.colourA}, fit, kPortraitFrameWidth, kRows},
             {"fitted_b", {pictures_.colourB}, fit, kPortraitFrameWidth, kRows}},
            &fitted_));
    }
    static void TearDownTestSuite() {
        fitted_.clear();
        folder_.reset();
    }

    void SetUp() override {
        NodeTest::SetUp();
        ASSERT_FALSE(fitted_.empty());
        display_ = std::make_unique<testing::LayoutPictureNode>(2);
        display_->SetEngine(&engine());
        Ref<GLTexture2D> texture = testing::TextureFromFile(device(), pictures_.colourA);
        ASSERT_TRUE(texture);
        display_->SetPicture(texture, true);
        group_ = std::make_unique<BackgroundDisplayNodeGroup>(1);
        group_->SetEngine(&engine());
        ASSERT_TRUE(group_->addNode(display_.get()));
        group_->setBlurRanges({BlurRange{0, 5'000'000, 0, 20.0f}});
    }
    void TearDown() override {
        group_.reset();
        display_.reset();
        NodeTest::TearDown();
    }

    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline testing::ReferencePictures pictures_;
    // ffmpeg's 720 x 360 fit of colour A, then of colour B.
    static inline std::vector<std::vector<uint8_t>> fitted_;
    std::unique_ptr<testing::LayoutPictureNode> display_;
    std::unique_ptr<BackgroundDisplayNodeGroup> group_;
};

TEST_F(BackgroundDisplayGroupTest, RangesChooseTheRunningNode) {
    struct Case {
        int64_t pts;
        bool blurred;
    };
    for (const Case& c : {Case{0, true}, Case{4'999'999, true}, Case{5'000'000, false}}) {
        SCOPED_TRACE(c.pts);
        group_->Update(c.pts);
        EXPECT_EQ(group_->findBlurRange(c.pts), c.blurred);
        EXPECT_EQ(group_->GetBlurRadius(), c.blurred ? 20.0f : 15.0f);
        EXPECT_EQ(group_->GetRunningNode(),
                  c.blurred ? static_cast<QVNNode*>(&group_->GetBlurFillNode()) : display_.get());
    }
    group_->setBlurRanges({});
    EXPECT_FALSE(group_->findBlurRange(0));
    EXPECT_EQ(group_->GetBlurRadius(), 15.0f);
}

TEST_F(BackgroundDisplayGroupTest, FittedPictureOverBlurInsideRangePlainOutside) {
    const std::vector<uint8_t>& expected = fitted_[0];
    const std::vector<uint8_t> blurred = DrawToScreen(*group_, 1'000'000);
    const std::vector<uint8_t> picture =
        testing::Crop(blurred, kPortraitFrameWidth, 0, kTop, kPortraitFrameWidth, kRows);
    EXPECT_TRUE(testing::RgbPsnrAtLeast("blurred_display_picture", picture, expected,
                                        kPortraitFrameWidth, kRows, 35.0));
    // The bars hold the opaque blurred picture, not the clear colour.
    const std::vector<uint8_t> bar =
        testing::Crop(blurred, kPortraitFrameWidth, 0, 0, kPortraitFrameWidth, kTop - 40);
    size_t transparent = 0, lit = 0;
    for (size_t i = 0; i < bar.size(); i += 4) {
        transparent += bar[i + 3] != 255;
        lit += bar[i] + bar[i + 1] + bar[i + 2] > 30;
    }
    EXPECT_EQ(transparent, 0u);
    EXPECT_GT(lit, bar.size() / 4 / 2);

    // The blur passes took the range's radius at the set-up that followed.
    EXPECT_EQ(group_->GetFirstBlur().GetRadius(), 20.0f);
    EXPECT_FLOAT_EQ(group_->GetFirstBlur().GetTexelHeightOffset(), 2.0f / kPortraitFrameHeight);
    EXPECT_FLOAT_EQ(group_->GetSecondBlur().GetTexelWidthOffset(), 2.0f / kPortraitFrameWidth);
    // A 2:1 picture in a 9:16 window: the offset is divided by the height.
    EXPECT_FLOAT_EQ(group_->GetBlurFillNode().GetInAspect(), 2.0f);
    EXPECT_FLOAT_EQ(group_->GetBlurFillNode().GetOutAspect(), 720.0f / 1280.0f);
    EXPECT_FLOAT_EQ(group_->GetBlurFillNode().GetBlurOffsetUniform(), 20.0f / kPortraitFrameHeight);

    const std::vector<uint8_t> plain = DrawToScreen(*group_, 6'000'000);
    const std::vector<uint8_t> alone = DrawToScreen(*display_, 6'000'000);
    EXPECT_EQ(plain, alone);
}

TEST_F(BackgroundDisplayGroupTest, RecycledGroupWrapsItsNewDisplayNode) {
    DrawToScreen(*group_, 1'000'000);
    group_->Reset();
    testing::LayoutPictureNode other(4);
    other.SetEngine(&engine());
    other.SetPicture(testing::TextureFromFile(device(), pictures_.colourB), true);
    ASSERT_TRUE(group_->addNode(&other));
    group_->setBlurRanges({BlurRange{0, 5'000'000, 0, 20.0f}});
    const std::vector<uint8_t>& expected = fitted_[1];
    const std::vector<uint8_t> drawn = DrawToScreen(*group_, 1'000'000);
    EXPECT_TRUE(testing::RgbPsnrAtLeast(
        "recycled_group",
        testing::Crop(drawn, kPortraitFrameWidth, 0, kTop, kPortraitFrameWidth, kRows), expected,
        kPortraitFrameWidth, kRows, 35.0));
    EXPECT_EQ(group_->GetSourceNode().GetInputs().size(), 1u);
    group_->Reset();
}

TEST_F(BackgroundDisplayGroupTest, DisplayNodeDestroyedFirst) {
    DrawToScreen(*group_, 0);  // wires the inner nodes
    ASSERT_EQ(group_->GetRunningNode(), &group_->GetBlurFillNode());
    group_->Update(6'000'000);
    ASSERT_EQ(group_->GetRunningNode(), display_.get());
    display_.reset();
    EXPECT_EQ(group_->GetRunningNode(), nullptr);
    EXPECT_TRUE(group_->GetNodes().empty());
    EXPECT_TRUE(group_->GetSourceNode().GetInputs().empty());
    EXPECT_EQ(group_->GetBlurFillNode().GetInputs().size(), 1u);  // the second blur pass
    // Drawn without a new update: nothing to run, nothing drawn.
    screen()->Begin();
    group_->Draw(Mat4());
    screen()->End();
}

TEST_F(BackgroundDisplayGroupTest, NoDisplayNodeDrawsNothing) {
    BackgroundDisplayNodeGroup empty(3);
    empty.SetEngine(&engine());
    empty.setBlurRanges({BlurRange{0, 5'000'000, 0, 20.0f}});
    const std::vector<uint8_t> drawn = DrawToScreen(empty, 0);
    size_t lit = 0;
    for (uint8_t v : drawn) lit += v != 0;
    EXPECT_EQ(lit, 0u);
}

}  // namespace
}  // namespace tolm
