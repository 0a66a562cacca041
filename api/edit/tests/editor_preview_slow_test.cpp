// Preview of the two-clip fade edit on a 320x180-point view at scale 2 (a 640x360 display): a
// drawn frame against ffmpeg's frame of the source, playback with its player callbacks and
// stream times, and the application resigning and becoming active (pause, resume, a play asked
// for while inactive).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_preview_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using zerivo::nerbo::AppNotification;
using zerivo::nerbo::AppStateNotificationHandler;

class EditorPreviewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        dir_ = std::make_unique<testkit::TempDir>("editor_preview");
        ASSERT_TRUE(MakeClip(dir_->File("a.mp4"), {640, 360, 10, 440}));
        ASSERT_TRUE(MakeClip(dir_->File("b.mp4"), {640, 360, 10, 880}));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        platform::SetMainScreenNativeScale(2.0);
        AppStateNotificationHandler::GetInstance().SetApplicationState(true);
        static int n = 0;
        const std::string task = dir_->File("task" + std::to_string(n++));
        ASSERT_TRUE(MakeTwoClipProject(task, dir_->File("a.mp4"), dir_->File("b.mp4"), {}));
        preview_ = std::make_shared<platform::OffscreenView>(320, 180);
        editor_ = ZanfoEditor::initWithPath(task, preview_);
        ASSERT_TRUE(editor_);
        app_ = std::make_shared<RecordingApp>();
        editor_->setPlayerCallback(app_);
        editor_->setExporterCallback(app_);
        ASSERT_EQ(editor_->startEdit(), 0);
    }
    void TearDown() override {
        AppStateNotificationHandler::GetInstance().SetApplicationState(true);
        editor_.reset();
        Drain();
        platform::SetMainScreenNativeScale(1.0);
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<platform::OffscreenView> preview_;
    std::shared_ptr<ZanfoEditor> editor_;
    std::shared_ptr<RecordingApp> app_;
};
std::unique_ptr<testkit::TempDir> EditorPreviewTest::dir_;

TEST_F(EditorPreviewTest, DrawnFrameMatchesTheSource) {
    EXPECT_EQ(editor_->mode(), ZanfoEditor::kModePreview);
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);
    EXPECT_EQ(editor_->getPreviewRenderSize(), (ZanfoSize{640, 360}));
    EXPECT_EQ(editor_->curDisplaySize(), (ZanfoSize{320, 180}));
    const auto layer = editor_->glView()->layer();
    EXPECT_EQ(layer->PixelWidth(), 640);
    EXPECT_EQ(layer->PixelHeight(), 360);

    // 7.5 s of the edit is B at 2 + 3.5 = 5.5 s.
    const uint64_t before = layer->PresentedFrameCount();
    ASSERT_EQ(editor_->draw(7.5f), 0);
    ASSERT_TRUE(testkit::WaitUntil([&] { return layer->PresentedFrameCount() > before; }));
    const auto frame = layer->LastFrame();
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 360u);
    const std::string raw = dir_->File("b_5_5.rgba");
    ASSERT_TRUE(testkit::Ffmpeg("-ss 5.5 -i " + testkit::ShellQuote(dir_->File("b.mp4")) +
                                // Chroma sampled bilinearly, as the GL texture sampling does.
                                " -frames:v 1 -vf scale=flags=bilinear+accurate_rnd+"
                                "full_chroma_int -f rawvideo -pix_fmt rgba " +
                                testkit::ShellQuote(raw)));
    const auto expected = testkit::ReadFileBytes(raw);
    ASSERT_EQ(expected.size(), frame.rgba.size());
    const double psnr = testkit::Psnr(frame.rgba.data(), expected.data(), expected.size());
    std::printf("draw 7.5 against ffmpeg -ss 5.5 -i B: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 30.0);
    if (psnr < 30.0 || std::getenv("EDITOR_PREVIEW_KEEP")) {
        layer->SaveLastFrameAsPNG(std::string(std::getenv("EDITOR_PREVIEW_KEEP") ?: "/tmp") +
                                  "/draw_7_5.png");
    }
}

TEST_F(EditorPreviewTest, PlaysToTheEndWithStreamTimes) {
    ASSERT_EQ(editor_->seek(3.5f), 0);
    EXPECT_FALSE(editor_->isPlaying());
    ASSERT_EQ(editor_->play(), 0);
    EXPECT_TRUE(editor_->isPlaying());
    ASSERT_TRUE(DrainUntil([&] { return app_->Count("playerDidEnd") == 1; }));
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStateStopped);
    const auto entries = app_->Entries();
    EXPECT_EQ(entries.front().name, "playerDidStart");
    EXPECT_EQ(entries.back().name, "playerDidEnd");
    EXPECT_EQ(app_->Count("playerDidStart"), 1u);
    EXPECT_EQ(app_->Count("exportProgress"), 0u);  // export callbacks stay out of preview
    // Stream time: the source streams laid end to end (A's 5 s, then B less the 1 s overlap),
    // which without time effects follows the timeline's time.
    size_t progress = 0;
    double last = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(e.thread, std::this_thread::get_id());
        if (e.name != "playProgressStream") continue;
        ++progress;
        EXPECT_GE(e.value, 3.4);
        EXPECT_LE(e.value, 9.0);
        EXPECT_GE(e.value, last);
        last = e.value;
        EXPECT_NEAR(e.value2, e.value, 0.1) << "at " << e.value;
    }
    EXPECT_GT(progress, 10u);
    EXPECT_GT(last, 8.5);
}

TEST_F(EditorPreviewTest, ResignAndBecomeActive) {
    auto& handler = AppStateNotificationHandler::GetInstance();
    ASSERT_EQ(editor_->play(), 0);
    ASSERT_TRUE(DrainUntil([&] { return app_->Count("playProgressStream") > 2; }));
    handler.PostNotification(AppNotification::kWillResignActive);
    Drain();
    EXPECT_TRUE(editor_->isBackground());
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);
    EXPECT_EQ(editor_->prePlayState(), ZanfoEditor::kPlayStatePlaying);
    // In the background a play does nothing.
    EXPECT_EQ(editor_->play(), 0);
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);
    handler.PostNotification(AppNotification::kDidBecomeActive);
    Drain();
    EXPECT_FALSE(editor_->isBackground());
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePlaying);
    EXPECT_EQ(editor_->pause(), 0);

    // Paused, then resigning and becoming active: it stays paused.
    handler.PostNotification(AppNotification::kWillResignActive);
    Drain();
    handler.PostNotification(AppNotification::kDidBecomeActive);
    Drain();
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);

    // A play while the application is inactive (not yet told to the editor): nothing starts and
    // nothing says it started; becoming active starts it and says so then.
    const size_t starts = app_->Count("playerDidStart");
    handler.SetApplicationState(false);
    testkit::UmbLogCapture log;
    EXPECT_EQ(editor_->play(), 0);
    EXPECT_TRUE(log.Contains("editor play in background!"));
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);
    EXPECT_EQ(editor_->prePlayState(), ZanfoEditor::kPlayStatePlaying);
    Drain();
    EXPECT_EQ(app_->Count("playerDidStart"), starts);
    handler.PostNotification(AppNotification::kDidBecomeActive);
    Drain();
    EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePlaying);
    EXPECT_EQ(app_->Count("playerDidStart"), starts + 1);
    EXPECT_EQ(editor_->stop(), 0);
}

}  // namespace
}  // namespace editor_preview_test
