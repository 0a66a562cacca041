// The public editor without long media work: creation from task folders (new, unloadable,
// unwritable, odd and zero sizes), editing for export without a preview, replay of the main
// track (loading notifications, a remote clip, a project without a main track, edits during
// replay), the preview wrapper's layout, and bad input and calls out of order.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_lifecycle_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

class EditorLifecycleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_life_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 3, 440}));
        ASSERT_TRUE(MakeClip(media_->File("b.mp4"), {160, 90, 3, 880}));
    }
    static void TearDownTestSuite() { media_.reset(); }

    void TearDown() override { Drain(); }

    // A task folder holding the small two-clip edit (A 0.5 s + 1 s, B 0.5 s + 1 s, 0.5 s fade).
    std::string SmallProject(const std::string& name, ProjectShape shape = SmallSpec()) {
        const std::string task = dir_.File(name);
        EXPECT_TRUE(MakeTwoClipProject(task, media_->File("a.mp4"), media_->File("b.mp4"), shape));
        return task;
    }
    static ProjectShape SmallSpec() {
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.5;
        shape.bStart = 0.5;
        shape.length = 1.0;
        shape.fade = 0.5;
        return shape;
    }

    static std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_life"};
};
std::unique_ptr<testkit::TempDir> EditorLifecycleTest::media_;

TEST_F(EditorLifecycleTest, CreationFromTaskFolders) {
    // An empty path makes a new task folder of the "editor" module, with an empty project.
    {
        auto editor = ZanfoEditor::initWithPath("", nullptr);
        ASSERT_TRUE(editor);
        EXPECT_NE(editor->taskPath().find("com.zanfo.editor/"), std::string::npos);
        EXPECT_EQ(editor->mode(), ZanfoEditor::kModeNone);
        EXPECT_EQ(editor->editorHandle(), 0);
        EXPECT_TRUE(editor->shouldLoadCommands());
        const std::string task = editor->taskPath();
        editor.reset();
        // Releasing saves the project into the new folder.
        EXPECT_TRUE(std::filesystem::exists(KTPFileSystem::ProjectFilePath(task)));
        KTPFileSystem::RemoveTaskPath(task);
    }
    struct Case {
        const char* name;
        std::function<std::string()> makePath;
        bool opens;
        const char* logged;
    };
    const Case cases[] = {
        {"existing project", [&] { return SmallProject("ok"); }, true, ""},
        {"project file that does not load",
         [&] {
             const std::string task = dir_.File("garbage");
             std::filesystem::create_directories(task);
             testkit::WriteFileText(KTPFileSystem::ProjectFilePath(task), "{not json");
             return task;
         },
         false, "init ktp manager fail for taskPath : "},
        {"a log file as the project",
         [&] {
             const std::string task = dir_.File("log");
             std::filesystem::create_directories(task);
             testkit::WriteFileText(KTPFileSystem::ProjectFilePath(task),
                                    "2026-01-01 12:00:00 I edit started\n");
             return task;
         },
         false, "init ktp manager fail for taskPath : "},
        {"folder under a regular file",
         [&] {
             testkit::WriteFileText(dir_.File("plain"), "x");
             return dir_.File("plain") + "/task";
         },
         false, "not a writable folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UmbLogCapture log;
        const std::string path = c.makePath();
        auto editor = ZanfoEditor::initWithPath(path, nullptr);
        EXPECT_EQ(editor != nullptr, c.opens);
        if (*c.logged) EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
        // A project file that does not load is left as it was.
        if (std::string(c.name) == "project file that does not load") {
            EXPECT_EQ(testkit::ReadFileText(KTPFileSystem::ProjectFilePath(path)), "{not json");
        }
    }
}

TEST_F(EditorLifecycleTest, OutputSizesAreCheckedAtStart) {
    struct Case {
        int width, height;
        bool warnedAtCreation;
        int32_t start;
        const char* logged;
    };
    const Case cases[] = {
        {720, 1279, true, -2, "Output size must be even number, width[720], height[1279]"},
        {0, 1280, false, -2, "Invalid output size, width[0], height[1280]"},
        {-2, 90, false, -2, "Invalid output size, width[-2], height[90]"},
        // Even but beyond what the engine draws: its refusal comes back unchanged.
        {40000, 40000, false, -2, "native editor init failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ProjectShape shape = SmallSpec();
        shape.width = c.width;
        shape.height = c.height;
        const std::string task = SmallProject("size" + std::to_string(c.width), shape);
        testkit::UmbLogCapture log;
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        ASSERT_TRUE(editor);
        EXPECT_EQ(log.Contains("编辑导出分辨率参数非法"), c.warnedAtCreation);
        EXPECT_EQ(editor->startEditForExport(), c.start);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
        EXPECT_FALSE(editor->isEditing());
    }
}

TEST_F(EditorLifecycleTest, EditingForExportAddsTheMainTrackOnly) {
    auto app = std::make_shared<RecordingApp>();
    auto editor = ZanfoEditor::initWithPath(SmallProject("export_only"), nullptr);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    EXPECT_EQ(editor->startEditForExport(), 0);
    EXPECT_NE(editor->editorHandle(), 0);
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->mode(), ZanfoEditor::kModeExport);
    // Nothing prepared: the export prepares.
    EXPECT_EQ(editor->playState(), ZanfoEditor::kPlayStateError);
    EXPECT_FALSE(editor->checkServiceState());
    // Two clips of 1 s joined by a 0.5 s fade.
    EXPECT_NEAR(editor->getDuration(), 1.5, 1e-6);
    // The main track's replay, then the rest of the project's (before any edit can reach the
    // engine): loading YES then NO twice, then editing.
    Drain();
    EXPECT_EQ(app->Names(),
              (std::vector<std::string>{"loadingDidChange", "loadingDidChange", "loadingDidChange",
                                        "loadingDidChange", "editingDidChange"}));
    const auto entries = app->Entries();
    EXPECT_EQ(entries[0].value, 1);
    EXPECT_EQ(entries[1].value, 0);
    EXPECT_EQ(entries[2].value, 1);
    EXPECT_EQ(entries[3].value, 0);
    EXPECT_FALSE(editor->shouldLoadCommands());
    // The stream ids went into the project's records.
    const auto clips = editor->projectManager()->videoClips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->streamId(), 1);
    EXPECT_EQ(clips[1]->streamId(), 2);
    EXPECT_EQ(editor->stopEdit(), 0);
    EXPECT_EQ(editor->editorHandle(), 0);
    EXPECT_EQ(editor->mode(), ZanfoEditor::kModeNone);
    EXPECT_TRUE(editor->shouldLoadCommands());
    EXPECT_EQ(editor->stopEdit(), 0);  // twice: nothing left to stop
}

TEST_F(EditorLifecycleTest, ReplayErrorsOfTheMainTrack) {
    struct Case {
        const char* name;
        std::function<std::string()> makeTask;
        int32_t start;
        int errors;
        const char* message;  // start of the first error's description
        double duration;      // what the engine holds afterwards
    };
    const Case cases[] = {
        {"remote second clip",
         [&] {
             // B is copied into the folder, put into the project, then removed.
             const std::string task = dir_.File("remote");
             std::filesystem::create_directories(task);
             const std::string b = task + "/b_gone.mp4";
             std::filesystem::copy_file(media_->File("b.mp4"), b);
             EXPECT_TRUE(MakeTwoClipProject(task, media_->File("a.mp4"), b, SmallSpec()));
             std::filesystem::remove(b);
             return task;
         },
         -2, 1, "加载主流资源失败：", 1.0},
        {"no main track",
         [&] {
             const std::string task = dir_.File("empty");
             auto manager = KTPManager::initWithTaskPath(task, false);
             manager->project()->config()->setOutputWidth(160);
             manager->project()->config()->setOutputHeight(90);
             EXPECT_TRUE(manager->saveWithoutChange());
             return task;
         },
         -2, 1, "主流不能为空", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_shared<RecordingApp>();
        auto editor = ZanfoEditor::initWithPath(c.makeTask(), nullptr);
        ASSERT_TRUE(editor);
        editor->setEditorCallback(app);
        testkit::UmbLogCapture log;
        EXPECT_EQ(editor->startEditForExport(), c.start);
        EXPECT_TRUE(log.Contains("ZanfoEditor.Project Error: -2; ")) << log.Tail(5);
        // The errors come after the loading ended, from the main queue.
        EXPECT_EQ(app->Count("loadError"), 0u);
        Drain();
        const auto names = app->Names();
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names[0], "loadingDidChange");
        EXPECT_EQ(names[1], "loadingDidChange");
        EXPECT_EQ(names[2], "loadError");
        const auto errors = app->LoadErrors();
        ASSERT_EQ(static_cast<int>(errors.size()), c.errors);
        EXPECT_EQ(errors[0].error.domain, "com.zanfo.nerbo.edit.project");
        EXPECT_EQ(errors[0].error.code, -2);
        EXPECT_EQ(errors[0].error.description.rfind(c.message, 0), 0u)
            << errors[0].error.description;
        if (std::string(c.name) == "remote second clip") {
            EXPECT_NE(errors[0].error.description.find("b_gone.mp4"), std::string::npos);
            ASSERT_TRUE(errors[0].target);  // the clip's record
            EXPECT_NE(errors[0].targetText.find("b_gone.mp4"), std::string::npos);
        }
        // Earlier clips stay in the engine.
        EXPECT_NEAR(editor->getDuration(), c.duration, 1e-6);
        EXPECT_FALSE(editor->isEditing());
    }
}

TEST_F(EditorLifecycleTest, EditsDuringReplayRecordNothing) {
    // The application edits while the loading notification says replay runs: the edit reaches
    // the editor, the guard keeps it out of the project file.
    class EditingApp : public RecordingApp {
      public:
        void onEditorLoadingDidChange(ZanfoEditor& editor, bool loading) override {
            RecordingApp::onEditorLoadingDidChange(editor, loading);
            if (!loading) return;
            before = testkit::ReadFileText(editor.projectManager()->projectFile());
            auto fade = std::make_shared<ZanfoTransitionEffectFade>();
            fade->setOverlapDuration(0.25f);
            applied = editor.applyTransition(fade, 0);
            removed = editor.removeTransitionAtIndex(0);
            after = testkit::ReadFileText(editor.projectManager()->projectFile());
            interfaces = LastReporter()->Interfaces();
        }
        std::string before, after;
        int32_t applied = -9, removed = -9;
        std::vector<std::string> interfaces;
    };
    auto app = std::make_shared<EditingApp>();
    auto editor = ZanfoEditor::initWithPath(SmallProject("guard"), nullptr);
    ASSERT_TRUE(editor);
    editor->setEditorCallback(app);
    ASSERT_EQ(editor->startEditForExport(), 0);
    EXPECT_EQ(app->applied, 0);
    EXPECT_EQ(app->removed, 0);
    EXPECT_FALSE(app->before.empty());
    EXPECT_EQ(app->before, app->after);
    // The replay's own calls report no interface events: only the start and the set-up's display
    // mode came before it.
    EXPECT_EQ(app->interfaces, (std::vector<std::string>{"-[ZanfoEditor startEdit]",
                                                         "-[ZanfoEditor setScaleMode:]"}));
}

TEST_F(EditorLifecycleTest, WrapperLayout) {
    platform::SetMainScreenNativeScale(2.0);
    struct Case {
        ZanfoSize output;
        ZanfoSize bounds;
        uint32_t mode;
        ZanfoRect frame;
    };
    const Case cases[] = {
        {{720, 1280}, {400, 400}, 1, {{87.5, 0}, {225, 400}}},
        {{720, 1280}, {400, 400}, 0, {{0, 0}, {400, 400}}},
        {{1280, 720}, {400, 400}, 1, {{0, 87.5}, {400, 225}}},
        {{640, 360}, {320, 180}, 1, {{0, 0}, {320, 180}}},
        {{0, 0}, {320, 180}, 1, {{0, 0}, {320, 180}}},  // no output size: fill
    };
    for (const Case& c : cases) {
        auto superview = std::make_shared<platform::OffscreenView>(c.bounds.width, c.bounds.height);
        auto view = std::make_shared<ZanfoNewGLView>(platform::Rect{});
        ZanfoEditorRenderWrapper wrapper(c.output);
        wrapper.setContentView(view, superview);
        EXPECT_EQ(wrapper.setRenderMode(c.mode), 0);
        EXPECT_EQ(wrapper.frame(), c.frame);
        EXPECT_EQ(wrapper.renderSize(),
                  (ZanfoSize{c.frame.size.width * 2, c.frame.size.height * 2}));
        EXPECT_EQ(wrapper.convertPointToSuperview({1, 1}),
                  (ZanfoPoint{c.frame.origin.x + 1, c.frame.origin.y + 1}));
    }
    ZanfoEditorRenderWrapper wrapper({720, 1280});
    testkit::UmbLogCapture log;
    EXPECT_EQ(wrapper.setRenderMode(2), -2);
    EXPECT_TRUE(log.Contains("only support two render mode"));
    EXPECT_EQ(wrapper.renderMode(), 0u);
    EXPECT_EQ(wrapper.frame(), ZanfoRect{});
    // A content view without a superview takes the output size.
    auto view = std::make_shared<ZanfoNewGLView>(platform::Rect{});
    wrapper.setContentView(view, nullptr);
    EXPECT_EQ(wrapper.frame(), (ZanfoRect{{0, 0}, {720, 1280}}));
    platform::SetMainScreenNativeScale(1.0);
}

TEST_F(EditorLifecycleTest, CallsOutOfOrderAndBadValues) {
    auto editor = ZanfoEditor::initWithPath(SmallProject("order"), nullptr);
    ASSERT_TRUE(editor);
    // No native editor yet: playback calls do nothing and answer 0; times read 0.
    EXPECT_EQ(editor->play(), 0);
    EXPECT_EQ(editor->pause(), 0);
    EXPECT_EQ(editor->resume(), 0);
    EXPECT_EQ(editor->stop(), 0);
    EXPECT_EQ(editor->seek(1.0f), 0);
    EXPECT_EQ(editor->draw(1.0f), 0);
    EXPECT_EQ(editor->replay(), 0);
    EXPECT_EQ(editor->pauseExport(), 0);
    EXPECT_EQ(editor->resumeExport(), 0);
    EXPECT_EQ(editor->cancelExport(), 0);
    EXPECT_EQ(editor->getCurrentTime(), 0.0);
    EXPECT_EQ(editor->getDuration(), 0.0);
    EXPECT_EQ(editor->updateTransition(std::make_shared<ZanfoTransitionEffectFade>(), 0), -1);
    EXPECT_FALSE(editor->isPlaying());

    ASSERT_EQ(editor->startEditForExport(), 0);
    testkit::UmbLogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float t : {nan, inf, -inf, 1e30f, -1e30f}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(editor->seek(t), -2);
        EXPECT_EQ(editor->draw(t), -2);
    }
    EXPECT_TRUE(log.Contains("seek: unusable time"));
    EXPECT_EQ(ZanfoEditor::SecondsToEngineTime(1.5), 1'500'000);
    EXPECT_EQ(ZanfoEditor::SecondsToEngineTime(-1.0), -1'000'000);
    EXPECT_EQ(ZanfoEditor::SecondsToEngineTime(9.3e12), std::nullopt);
    EXPECT_EQ(ZanfoEditor::SecondsToEngineTime(9.2e12), 9'200'000'000'000'000'000);
    // A seek before any preparation prepares the engine and pauses; a negative time is the
    // engine's -2 after that.
    EXPECT_EQ(editor->seek(-1.0f), -2);
    // Bad paths: empty, a folder, a file in a missing folder.
    EXPECT_EQ(editor->startExport(""), -2);
    EXPECT_EQ(editor->startExport(dir_.path()), -2);
    EXPECT_EQ(editor->startExport(dir_.File("missing/dir/out.mp4")), -2);
    EXPECT_TRUE(log.Contains("startExport: no file can be written at"));
    // Unknown clips and transitions.
    EXPECT_EQ(editor->setVideoAugmentation(0, 0.4f, 999), -2);
    EXPECT_EQ(editor->setVideoHorizontalFlip(true, 999), -2);
    EXPECT_EQ(editor->applyTransition(nullptr, 0), -2);
    EXPECT_EQ(editor->updateTransition(nullptr, 0), -2);
    EXPECT_EQ(editor->removeTransitionAtIndex(7), -1);
    EXPECT_EQ(editor->refreshDisplaySize({std::nan(""), 1e300}), -2);
}

}  // namespace
}  // namespace editor_lifecycle_test
