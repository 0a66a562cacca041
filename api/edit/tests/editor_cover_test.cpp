// The cover picture and drafts of the public editor, on a 640x360 preview of a 2 s testsrc2 clip
// with a stepped cover clock: the first capture after a change writes "cover.jpg" (ffprobe decodes
// it; PSNR against the frame on screen and against ffmpeg's frame of the source), two changes 1 s
// apart write once and a capture 2 s after the write writes again, an unchanged project is not
// rewritten, a custom cover (updateCover) is never overwritten, a failed write leaves the cover
// path alone; makeCoverExist restores a lost path without drawing, stays quiet without an engine
// and draws the first frame with one; saveToDraft stores the title (jq) and lists the folder in
// draft.plist (python3 plistlib).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoDraftManager.h"
#include "api/project/ZanfoDraftUtils.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "platform/DataRoot.h"
#include "platform/MainScreen.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_cover_test {
namespace {

namespace fs = std::filesystem;
using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

class EditorCoverTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_cover_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {kWidth, kHeight, 2, 440}));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void SetUp() override {
        platform::SetMainScreenNativeScale(1.0);
        zerivo::nerbo::AppStateNotificationHandler::GetInstance().SetApplicationState(true);
    }
    void TearDown() override {
        editor_.reset();
        Drain();
        platform::SetDataRoot("");
    }

    std::string NewTask() {
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.aStart = 0.0;
        shape.length = 2.0;
        shape.fade = 0;
        EXPECT_TRUE(MakeOneClipProject(task, media_->File("a.mp4"), shape));
        return task;
    }

    // A preview editor whose cover clock is `now_`: 0 while it starts (no write can be due), then
    // steps from base_, which lies after every real change time of the project.
    void OpenPreview() {
        now_ = 0.0;
        preview_ = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
        editor_ = ZanfoEditor::initWithPath(NewTask(), preview_);
        ASSERT_TRUE(editor_);
        editor_->setCoverClock([this] { return now_.load(); });
        ASSERT_EQ(editor_->startEdit(), 0);
        EXPECT_EQ(editor_->playState(), ZanfoEditor::kPlayStatePrepared);
    }

    // A change of the project `at` seconds after base_ (the cover clock then), saved as an edit
    // would save it.
    void Change(double at) {
        now_ = base_ + at;
        editor_->getEditorProject()->setInnerModifiedTime(base_ + at);
        ASSERT_TRUE(editor_->projectManager()->saveWithoutChange());
    }

    // Draws the frame at `seconds` and waits until the render thread has passed its capture:
    // the frame is presented, then captured, and a read of the frame on screen queues behind.
    void DrawAndSettle(float seconds) {
        const auto layer = editor_->glView()->layer();
        const uint64_t before = layer->PresentedFrameCount();
        ASSERT_EQ(editor_->draw(seconds), 0);
        ASSERT_TRUE(testkit::WaitUntil([&] { return layer->PresentedFrameCount() > before; }));
        ASSERT_TRUE(editor_->screenCapture());
    }

    std::string CoverFile() const { return KTPFileSystem::CoverFilePath(editor_->taskPath()); }
    std::string CoverPath() const {
        return editor_->getEditorProject()->cover()->path().value_or("");
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_cover"};
    int tasks_ = 0;
    const double base_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
        100.0;
    std::atomic<double> now_{0.0};
    std::shared_ptr<platform::OffscreenView> preview_;
    std::shared_ptr<ZanfoEditor> editor_;
};

TEST_F(EditorCoverTest, CapturesWriteTheCoverAtMostEveryTwoSeconds) {
    OpenPreview();
    // Within 2 s of the clock's start nothing can be written.
    DrawAndSettle(0.5f);
    EXPECT_EQ(editor_->lastCoverSaveTime(), 0.0);
    EXPECT_FALSE(fs::exists(CoverFile()));

    Change(0.0);
    DrawAndSettle(0.5f);
    ASSERT_TRUE(DrainUntil([&] { return editor_->coverWriteCount() == 1; }));
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_);
    EXPECT_EQ(CoverPath(), CoverFile());
    EXPECT_EQ(ProjectJq(*editor_, ".CustomCover"), "false");

    // ffprobe decodes it at the display's size.
    const std::string probe =
        testkit::RunCommand(
            "ffprobe -v error -show_entries stream=codec_name,width,height -of "
            "csv=p=0 " +
            ShellQuote(CoverFile()))
            .output;
    EXPECT_EQ(probe, "mjpeg,640,360\n");
    // The same frame as the screen shows and as ffmpeg reads from the source at 0.5 s.
    const std::string cover = dir_.File("cover.rgba");
    ASSERT_TRUE(testkit::Ffmpeg("-i " + ShellQuote(CoverFile()) + " -f rawvideo -pix_fmt rgba " +
                                ShellQuote(cover)));
    const auto coverBytes = testkit::ReadFileBytes(cover);
    const auto screen = editor_->screenCapture();
    ASSERT_TRUE(screen);
    const auto straight = screen->ConvertedTo(platform::ImageAlphaInfo::kLast);
    ASSERT_EQ(coverBytes.size(), straight->pixels().size());
    const double againstScreen =
        testkit::Psnr(coverBytes.data(), straight->pixels().data(), coverBytes.size());
    const std::string source = dir_.File("source.rgba");
    ASSERT_TRUE(testkit::Ffmpeg("-ss 0.5 -i " + ShellQuote(media_->File("a.mp4")) +
                                " -frames:v 1 -vf scale=flags=bilinear+accurate_rnd+"
                                "full_chroma_int -f rawvideo -pix_fmt rgba " +
                                ShellQuote(source)));
    const auto sourceBytes = testkit::ReadFileBytes(source);
    ASSERT_EQ(sourceBytes.size(), coverBytes.size());
    const double againstSource =
        testkit::Psnr(coverBytes.data(), sourceBytes.data(), coverBytes.size());
    std::printf("cover.jpg against the screen %.2f dB, against ffmpeg's frame %.2f dB\n",
                againstScreen, againstSource);
    EXPECT_GE(againstScreen, 30.0);
    EXPECT_GE(againstSource, 30.0);

    // A second change 1 s later: within the 2 s, nothing is written.
    Change(1.0);
    DrawAndSettle(0.4f);
    DrawAndSettle(0.6f);
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_);

    // 2 s after the write the pending change is written.
    now_ = base_ + 2.0;
    DrawAndSettle(0.5f);
    ASSERT_TRUE(DrainUntil([&] { return editor_->coverWriteCount() == 2; }));
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_ + 2.0);

    // No change since: never rewritten, however late.
    now_ = base_ + 1000.0;
    DrawAndSettle(0.5f);
    Drain();
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_ + 2.0);
    EXPECT_EQ(editor_->coverWriteCount(), 2);

    // Frames outside the capture window (0.5 s around 0.5 s) capture nothing.
    DrawAndSettle(1.5f);
    Change(2000.0);
    DrawAndSettle(1.6f);
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_ + 2.0);
}

TEST_F(EditorCoverTest, ACustomCoverIsNeverOverwritten) {
    OpenPreview();
    std::vector<uint8_t> red(64 * 36 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    editor_->updateCover(platform::RgbaImage::Create(64, 36, red, platform::ImageAlphaInfo::kLast));
    ASSERT_TRUE(fs::exists(CoverFile()));
    EXPECT_EQ(CoverPath(), CoverFile());
    EXPECT_EQ(ProjectJq(*editor_, ".CustomCover"), "true");
    const auto custom = testkit::ReadFileBytes(CoverFile());

    Change(10.0);
    DrawAndSettle(0.5f);
    Drain();
    EXPECT_EQ(editor_->lastCoverSaveTime(), 0.0);
    EXPECT_EQ(testkit::ReadFileBytes(CoverFile()), custom);
}

TEST_F(EditorCoverTest, AFailedWriteLeavesTheCoverPathAlone) {
    OpenPreview();
    // The cover file's place is taken by a folder.
    fs::create_directory(CoverFile());
    testkit::UmbLogCapture log;
    Change(0.0);
    DrawAndSettle(0.5f);
    EXPECT_EQ(editor_->lastCoverSaveTime(), base_);
    ASSERT_TRUE(testkit::WaitUntil([&] { return log.Contains("not written"); }));
    Drain();
    EXPECT_EQ(CoverPath(), "");
    EXPECT_EQ(editor_->coverWriteCount(), 0);

    // Once the place is free, the next capture writes and sets the path.
    fs::remove(CoverFile());
    Change(2.0);
    DrawAndSettle(0.5f);
    ASSERT_TRUE(DrainUntil([&] { return editor_->coverWriteCount() == 1; }));
    EXPECT_EQ(CoverPath(), CoverFile());
}

TEST_F(EditorCoverTest, MakeCoverExist) {
    // A lost cover path with "cover.jpg" in the folder: pointed back at it, without an engine.
    {
        editor_ = ZanfoEditor::initWithPath(NewTask(), nullptr);
        ASSERT_TRUE(editor_);
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=32x32 -frames:v 1 " +
                                    ShellQuote(CoverFile())));
        const auto before = testkit::ReadFileBytes(CoverFile());
        editor_->getEditorProject()->cover()->setPath(dir_.File("gone.jpg"));
        editor_->makeCoverExist();
        EXPECT_EQ(CoverPath(), CoverFile());
        EXPECT_EQ(testkit::ReadFileBytes(CoverFile()), before);
        EXPECT_EQ(ProjectJq(*editor_, ".Cover.Path | test(\"cover.jpg$\")"), "true");
    }
    // Without an engine and without a file: nothing, quietly.
    {
        editor_ = ZanfoEditor::initWithPath(NewTask(), nullptr);
        ASSERT_TRUE(editor_);
        editor_->makeCoverExist();
        EXPECT_EQ(CoverPath(), "");
        EXPECT_FALSE(fs::exists(CoverFile()));
    }
    // With a prepared preview: the frame at 0.
    {
        OpenPreview();
        editor_->makeCoverExist();
        EXPECT_EQ(CoverPath(), CoverFile());
        EXPECT_EQ(testkit::RunCommand("ffprobe -v error -show_entries stream=width,height -of "
                                      "csv=p=0 " +
                                      ShellQuote(CoverFile()))
                      .output,
                  "640,360\n");
    }
}

TEST_F(EditorCoverTest, SaveToDraftStoresTheTitleAndListsTheFolder) {
    platform::SetDataRoot(dir_.File("root"));
    const std::string task = NewTask();
    editor_ = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(editor_);
    auto manager = ZanfoDraftManager::initWithId("cover_test");
    ASSERT_TRUE(manager);
    EXPECT_FALSE(editor_->saveToDraft(nullptr, "none"));

    const auto draft = editor_->saveToDraft(manager, "Summer \"trip\"");
    ASSERT_TRUE(draft);
    EXPECT_EQ(ProjectJq(*editor_, ".Title"), "\"Summer \\\"trip\\\"\"");
    const std::string list = ZanfoDraftUtils::InfoListWithId("cover_test");
    const std::string listed =
        testkit::RunCommand("python3 -c " +
                            ShellQuote("import plistlib,sys; "
                                       "print('\\n'.join(plistlib.load(open(sys.argv[1],'rb'))))") +
                            " " + ShellQuote(list))
            .output;
    EXPECT_EQ(listed, KTPFileSystem::EncodePath(task) + "\n");

    // Saved again with another title: one draft, the new title.
    ASSERT_TRUE(editor_->saveToDraft(manager, "Winter"));
    EXPECT_EQ(ProjectJq(*editor_, ".Title"), "\"Winter\"");
    EXPECT_EQ(manager->draftList().size(), 1u);
}

}  // namespace
}  // namespace editor_cover_test
