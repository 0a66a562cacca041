// Public actions converted to records and added through the editor's flat functions to an image
// view of a 640x360 export, against ffmpeg's composition of the same animation: an alpha fade,
// a move of the view's centre, and a set of both.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "engine/editor/EditorCallback.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace native_animation_export_test {
namespace {

using Util = ZanfoNativeAnimationUtil;

// Waits for the export's end or error.
class ExportEnd : public zerivo::nerbo::EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { Put(code); }
    void OnError(int32_t code) override { Put(code == 0 ? -1 : code); }
    // The end's code; 1 when none came in time.
    int32_t Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return done_; });
        return done_ ? code_ : 1;
    }

  private:
    void Put(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_) code_ = code;
        done_ = true;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int32_t code_ = 0;
};

// The logo's centre at the start, in pixels of the 640x360 display.
constexpr double kLogoX = 160, kLogoY = 90;
// ffmpeg's progress of an animation over [1 s, 2 s), held before and after.
constexpr const char* kProgress = "min(max(t-1\\,0)\\,1)";

class NativeAnimationExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("native_animation_export");
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=640x360:r=30:d=3 -f lavfi -i sine=d=3 -c:v libx264 -preset "
            "ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("clip.mp4"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc=s=160x90,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(dir_->File("logo.png"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // 0 -> 1 over [1 s, 2 s), held before and after.
    static std::shared_ptr<ZanfoAlphaAction> FadeIn() {
        auto alpha = std::make_shared<ZanfoAlphaAction>();
        alpha->setFromAlpha(0);
        alpha->setToAlpha(1);
        Hold(*alpha);
        return alpha;
    }
    // The centre by (160, 90) over [1 s, 2 s), in pixels; the display size comes from the
    // editor's size, as the editor gives it.
    static std::shared_ptr<ZanfoMoveAction> Move() {
        auto move = std::make_shared<ZanfoMoveAction>();
        move->setFromePoint({kLogoX, kLogoY});
        move->setToPoint({kLogoX + 160, kLogoY + 90});
        Hold(*move);
        return move;
    }
    static void Hold(ZanfoAction& action) {
        action.setStartTime(1);
        action.setDuration(1);
        action.setFillBefore(true);
        action.setFillAfter(true);
    }

    // Exports the clip with the logo over its whole length, animated by `action`.
    static void Export(const std::shared_ptr<ZanfoAction>& action, const std::string& out) {
        ExportEnd end;
        const int64_t editor = nerbo_editor_create();
        ASSERT_EQ(nerbo_editor_init(editor, 640, 360, nullptr, -1, &end), 0);
        zerivo::nerbo::TransitionEffectStruct cut;
        cut.type = 0;
        ASSERT_EQ(nerbo_editor_add_video_element(editor, dir_->File("clip.mp4").c_str(), 0,
                                                 3'000'000, cut),
                  1);
        const int32_t view = nerbo_editor_add_img_view(
            editor, dir_->File("logo.png").c_str(), 0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 3'000'000, 1);
        ASSERT_GT(view, 0);
        action->setTargetID(view);
        Util::updateActionDisplaySizeIfNeed(action, {640, 360});
        const auto record = Util::converFrameAnimation(action);
        EXPECT_GE(nerbo_editor_addFrameAniamtionParam(editor, *record), 0);
        ASSERT_EQ(nerbo_editor_set_param(editor, 30, 4'000'000, 30, 3, 1, 1, 48000), 0);
        ASSERT_EQ(nerbo_editor_set_output_path(editor, out.c_str()), 0);
        ASSERT_EQ(nerbo_editor_set_mode(editor, 2), 0);
        ASSERT_EQ(nerbo_editor_prepare(editor), 0);
        ASSERT_EQ(nerbo_editor_start(editor), 0);
        EXPECT_EQ(end.Wait(), 0);
        nerbo_editor_stop(editor);
        nerbo_editor_release(editor);
    }

    // ffmpeg's composition: the logo through `logoFilter` laid over the clip at `position` (top
    // left in whole pixels; blended in 4:4:4 so that odd positions are not rounded to even).
    static std::string Reference(const std::string& name, const std::string& logoFilter,
                                 const std::string& position) {
        const std::string out = dir_->File(name);
        EXPECT_TRUE(testkit::Ffmpeg(
            "-i " + testkit::ShellQuote(dir_->File("clip.mp4")) +
            " -loop 1 -framerate 30 -t 3 -i " + testkit::ShellQuote(dir_->File("logo.png")) +
            " -filter_complex '[1:v]format=rgba," + logoFilter + "[l];[0:v][l]overlay=" + position +
            ":format=yuv444:shortest=1,format=yuv420p' -an -c:v ffv1 " + testkit::ShellQuote(out)));
        return out;
    }

    // Average PSNR over the whole export and over the animation's second.
    static std::vector<double> Psnrs(const std::string& out, const std::string& reference) {
        const std::string second = "trim=1:2,setpts=PTS-STARTPTS";
        const auto psnrs = editor_test::PsnrAverages(out, reference, {{"", ""}, {second, second}});
        std::printf("PSNR against ffmpeg: %.2f dB whole, %.2f dB over [1 s, 2 s)\n", psnrs[0],
                    psnrs[1]);
        return psnrs;
    }

    static std::string MovePosition() {
        return std::string("x=round(80+160*") + kProgress + "):y=round(45+90*" + kProgress + ")";
    }

    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> NativeAnimationExportTest::dir_;

TEST_F(NativeAnimationExportTest, AlphaFadeMatchesOverlayFade) {
    const std::string out = dir_->File("fade.mp4");
    ASSERT_NO_FATAL_FAILURE(Export(FadeIn(), out));
    const auto psnrs = Psnrs(out, Reference("fade.nut", "fade=in:st=1:d=1:alpha=1", "x=80:y=45"));
    EXPECT_GE(psnrs[0], 30.0);
    EXPECT_GE(psnrs[1], 30.0);
}

TEST_F(NativeAnimationExportTest, MoveMatchesOverlayExpressions) {
    const std::string out = dir_->File("move.mp4");
    ASSERT_NO_FATAL_FAILURE(Export(Move(), out));
    const auto psnrs = Psnrs(out, Reference("move.nut", "null", MovePosition()));
    EXPECT_GE(psnrs[0], 30.0);
    EXPECT_GE(psnrs[1], 30.0);
}

// Mode 0 runs the members on the set's own time line (the set holds the timing), mode 1 each on
// its own.
TEST_F(NativeAnimationExportTest, SetOfFadeAndMoveMatchesOverlay) {
    const std::string reference = Reference("set.nut", "fade=in:st=1:d=1:alpha=1", MovePosition());
    for (uint64_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        auto set = std::make_shared<ZanfoSetAction>();
        set->setSubSetMode(mode);
        std::vector<std::shared_ptr<ZanfoAction>> members{FadeIn(), Move()};
        if (mode == 0) {
            Hold(*set);
            for (auto& member : members) member->setStartTime(0);
        }
        set->setSubList(members);
        const std::string out = dir_->File("set" + std::to_string(mode) + ".mp4");
        ASSERT_NO_FATAL_FAILURE(Export(set, out));
        const auto psnrs = Psnrs(out, reference);
        EXPECT_GE(psnrs[0], 30.0);
        EXPECT_GE(psnrs[1], 30.0);
    }
}

}  // namespace
}  // namespace native_animation_export_test
}  // namespace zanfo
