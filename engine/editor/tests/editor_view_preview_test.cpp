// Views edited while the preview is prepared: each edit reaches the drawn frame at once (added,
// hidden by a frame animation, also after a layout rebuild, shown again when the animations are
// cleared, half faded, deleted), read back by "DrawToBuffer".

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/FrameAnimationParamParser.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

constexpr int kWidth = 640, kHeight = 360;

class EditorViewPreviewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=3 -f lavfi -i sine=d=3 -c:v libx264 -preset "
            "ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=white:s=32x32,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(dir_->File("white.png"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, kWidth, kHeight, service_));
        AddVideoArgs clip{dir_->File("clip.mp4"), 0, 3'000'000, {}, kWidth, kHeight};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), 1);
        ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
        ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
        ASSERT_EQ(service_->RunTask("Prepare"), 0);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    std::vector<uint8_t> Draw(int64_t t = 1'500'000) {
        auto target = std::make_shared<RenderBufferTarget>();
        target->width = kWidth;
        target->height = kHeight;
        target->pixels.resize(size_t(kWidth) * kHeight * 4);
        int32_t rc = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            rc = service_->RunTask("DrawToBuffer", DrawToBufferArgs{t, target});
            if (rc == 0) break;
        }
        EXPECT_EQ(rc, 0);
        return target->pixels;
    }

    // Mean absolute difference of the RGB bytes inside (or outside) the view's box, the middle
    // quarter of the picture.
    static double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             bool inside) {
        double sum = 0;
        size_t n = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // A margin of 4 pixels around the box's edges is left out both ways.
                const bool in = x >= 244 && x < 396 && y >= 139 && y < 221;
                const bool out = x < 236 || x >= 404 || y < 131 || y >= 229;
                if (inside ? !in : !out) continue;
                const size_t i = (size_t(y) * kWidth + x) * 4;
                for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i + c]) - int(b[i + c]));
                n += 3;
            }
        }
        return n ? sum / double(n) : 0;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(kWidth, kHeight);
};
std::unique_ptr<testkit::TempDir> EditorViewPreviewTest::dir_;

TEST_F(EditorViewPreviewTest, EditsReachTheDrawnFrame) {
    const auto plain = Draw();
    const auto plainB = Draw(1'200'000);
    ImageViewArgs white;
    white.path = dir_->File("white.png");
    white.x = white.y = 0.5f;
    white.width = white.height = 0.25f;
    white.start = 1'000'000;
    white.duration = 1'000'000;
    white.viewType = 1;
    const int32_t view = service_->RunTask("AddImageView", white);
    ASSERT_GT(view, 0);
    const auto shown = Draw();
    EXPECT_GT(Difference(shown, plain, true), 40.0);
    EXPECT_LT(Difference(shown, plain, false), 2.0);

    // An alpha animation from 0 to 0 over the whole span hides it; clearing shows it again.
    FrameAniamtionParamStruct hide;
    hide.mAnimationType = kFrameAnimationAlpha;
    hide.mFromAlpha = hide.mToAlpha = 0;
    hide.mStartTime = 1'000'000;
    hide.mDuration = 1'000'000;
    const auto entry = nerbo_editor_parseFrameAnimationParam(hide);
    ASSERT_TRUE(entry);
    ASSERT_GT(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, *entry}), 0);
    EXPECT_LT(Difference(Draw(1'200'000), plainB, true), 2.0);
    EXPECT_LT(Difference(Draw(), plain, true), 2.0);
    // A layout rebuild (a stream update) gives the view a new action; the animation follows it.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 3'000'000}), 0);
    EXPECT_LT(Difference(Draw(), plain, true), 2.0);
    ASSERT_EQ(service_->RunTask("ClearFrameAnimation", ClearFrameAnimationArgs{view, 0}), 0);
    EXPECT_GT(Difference(Draw(), plain, true), 40.0);

    // At alpha 0.5 the opaque white picture lies halfway between white and the frame below.
    hide.mFromAlpha = hide.mToAlpha = 0.5f;
    const auto half = nerbo_editor_parseFrameAnimationParam(hide);
    ASSERT_GT(service_->RunTask("AddFrameAnimation", FrameAnimationArgs{view, 0, *half}), 0);
    auto expected = plain;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i % 4 != 3) expected[i] = uint8_t((255 + expected[i] + 1) / 2);
    }
    EXPECT_LT(Difference(Draw(), expected, true), 3.0);
    ASSERT_EQ(service_->RunTask("ClearFrameAnimation", ClearFrameAnimationArgs{view, 0}), 0);

    ASSERT_EQ(service_->RunTask("DeleteView", DeleteViewArgs{view, 1, 1}), 0);
    EXPECT_LT(Difference(Draw(), plain, true), 2.0);
}

}  // namespace
}  // namespace editor_test
