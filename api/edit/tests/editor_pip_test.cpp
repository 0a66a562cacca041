// The editor's picture-in-picture clips on edits of one 3 s 160x90 clip: the manager the editor
// makes (its editor, inner delegate and display size, dropped and cut off at stopEdit); the
// records of clips the manager adds, updates, moves and removes through an engine made for export
// (read back with jq from the saved project file, one save each); none after a refusal of the
// manager or of the engine; the manager's reports recorded without an engine; the actions of a
// placed clip, placed by this native editor and recorded once; and no, foreign or unknown
// controllers, refused with a log line and no write of the project file.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_pip_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

// The saved project's picture-in-picture tracks (the video tracks after the main one), each the
// list of its clips' [TimelineIn, TimelineOut, Alpha].
constexpr const char* kPipTracks =
    "[.Timeline.VideoTracks[1:][]|[.ClipList[]|[.TimelineIn,.TimelineOut,.Alpha]]]";
// The actions of every picture-in-picture clip record, by type.
constexpr const char* kPipActions = "[.Timeline.VideoTracks[1:][].ClipList[]|[.Actions[].Type]]";

class EditorPipTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_pip_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 3, 440}));
        ASSERT_TRUE(MakeClip(Source(), {320, 180, 2, 660}));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=f=1000:d=1 -c:a aac " +
                                    testkit::ShellQuote(media_->File("tone.m4a"))));
        ASSERT_TRUE(testkit::WriteFileText(media_->File("corrupt.mp4"), "not a video at all"));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    // The picture-in-picture source: 320x180, 2 s.
    static std::string Source() { return media_->File("pip.mp4"); }

    // An editor on a new task whose main track holds the clip (0 s .. 3 s); with a native editor
    // (made for export) when `engine`.
    std::shared_ptr<ZanfoEditor> Open(bool engine) {
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.0;
        shape.length = 3.0;
        shape.fade = 0;
        return OpenOneClipEditor(task, media_->File("a.mp4"), shape, engine);
    }

    // A clip of the source's first second from `start` on the timeline.
    static std::shared_ptr<ZanfoPipClip> Clip(double start, const std::string& path = Source()) {
        auto clip = ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, path);
        clip->setClipStartTime(0.0);
        clip->setClipEndTime(1.0);
        clip->setStartTime(start);
        return clip;
    }

    static std::string ProjectText(const ZanfoEditor& editor) {
        return testkit::ReadFileText(editor.projectManager()->projectFile());
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_pip"};
    int tasks_ = 0;
};

TEST_F(EditorPipTest, TheManagerFollowsTheEditorAndEndsWithTheNativeEditor) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(editor->getPipManager(), manager);
    EXPECT_EQ(manager->innerDelegate().get(),
              static_cast<ZanfoPipManagerInnerDelegate*>(editor.get()));
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{160, 90}));
    // The handle is the editor's, read at each call.
    EXPECT_EQ(manager->editHandler(), 0);
    ASSERT_EQ(editor->startEditForExport(), 0);
    EXPECT_EQ(manager->editHandler(), editor->editorHandle());
    EXPECT_EQ(editor->getPipManager(), manager);

    // The display size follows the editor's, to the placed clips; an unchanged size is no change.
    auto controller = manager->addClipWithModel(Clip(0.0), nullptr);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->clip()->displaySize(), (ZanfoSize{160, 90}));
    editor->setCurDisplaySize({320, 180});
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{320, 180}));
    EXPECT_EQ(controller->clip()->displaySize(), (ZanfoSize{320, 180}));
    editor->checkDisplaySizeChange();  // export mode: the output size
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{160, 90}));
    EXPECT_EQ(controller->clip()->displaySize(), (ZanfoSize{160, 90}));

    // stopEdit drops the manager; the one the application still holds is cut off: its clip's
    // changes and moves reach neither the engine nor the project.
    const std::shared_ptr<ZanfoPipTrackController> track = manager->trackControllers().at(0);
    ASSERT_EQ(editor->stopEdit(), 0);
    EXPECT_FALSE(editor->pipManager());
    EXPECT_EQ(manager->editHandler(), 0);
    EXPECT_FALSE(manager->innerDelegate());
    EXPECT_FALSE(controller->service());
    const std::string before = ProjectText(*editor);
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());
    controller->clip()->setAlpha(0.25);
    EXPECT_TRUE(manager->movePipClipController(controller, nullptr, 0.5));
    EXPECT_FALSE(manager->removePipClipController(controller));
    EXPECT_FALSE(manager->addClipWithModel(Clip(0.0), nullptr));
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_TRUE(ProjectText(*editor) == before);
    // A later display size reaches only the new manager.
    auto next = editor->getPipManager();
    EXPECT_NE(next, manager);
    EXPECT_TRUE(next->trackControllers().empty());
    editor->setCurDisplaySize({640, 360});
    EXPECT_EQ(next->displaySize(), (ZanfoSize{640, 360}));
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{160, 90}));
}

// Each change the engine took is recorded at once, saved once; the records follow the manager's
// tracks (bottom first) and each track its clips.
TEST_F(EditorPipTest, AddsUpdatesMovesAndRemovalsAreRecorded) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());
    std::shared_ptr<ZanfoPipClipController> first;
    std::shared_ptr<ZanfoPipClipController> second;
    // A move to another track saves three times: the manager reports the clip's new layer and
    // start as updates on the way, then the move.
    struct Step {
        const char* name;
        std::function<bool()> edit;
        std::string tracks;
        int saves = 1;
    };
    const std::vector<Step> steps = {
        {"add on a new track",
         [&] { return bool(first = manager->addClipWithModel(Clip(0.5), nullptr)); },
         "[[[0.5,1.5,1]]]"},
        {"add on a second track",
         [&] { return bool(second = manager->addClipWithModel(Clip(1.0), nullptr)); },
         "[[[0.5,1.5,1]],[[1,2,1]]]"},
        {"update through the controller",
         [&] {
             first->clip()->setAlpha(0.5);
             return true;
         },
         "[[[0.5,1.5,0.5]],[[1,2,1]]]"},
        {"update inside an edit",
         [&] {
             second->beginEdit();
             second->clip()->setAlpha(0.25);
             second->clip()->setStartTime(1.5);
             second->endEdit();
             return true;
         },
         "[[[0.5,1.5,0.5]],[[1.5,2.5,0.25]]]"},
        {"move to the other track",
         [&] { return manager->movePipClipController(second, first->track(), 0.0); },
         "[[[0.5,1.5,0.5],[0,1,0.25]]]", 3},
        {"move on its own track",
         [&] { return manager->movePipClipController(first, first->track(), 2.0); },
         "[[[2,3,0.5],[0,1,0.25]]]"},
        {"move to a new top track",
         [&] { return manager->movePipClipController(first, nullptr, 1.0); },
         "[[[0,1,0.25]],[[1,2,0.5]]]", 3},
        {"remove the lower clip", [&] { return manager->removePipClipController(second); },
         "[[[1,2,0.5]]]"},
        {"remove the last clip", [&] { return manager->removePipClipController(first); }, "[]"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.edit());
        EXPECT_EQ(ProjectJq(*editor, kPipTracks), step.tracks);
        EXPECT_EQ(writes.Take(), step.saves);
    }
}

// Nothing the manager or the engine refused reaches the project.
TEST_F(EditorPipTest, RefusalsRecordNothing) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    auto placed = manager->addClipWithModel(Clip(0.0), nullptr);
    ASSERT_TRUE(placed);
    const std::string recorded = ProjectText(*editor);
    ASSERT_EQ(ProjectJq(*editor, kPipTracks), "[[[0,1,1]]]");
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());

    struct Bad {
        const char* name;
        std::string path;
        double start;
    };
    const Bad sources[] = {
        {"missing file", media_->File("none.mp4"), 0.0},
        {"corrupt file", media_->File("corrupt.mp4"), 0.0},
        {"audio only", media_->File("tone.m4a"), 0.0},
        {"negative start", Source(), -1.0},
    };
    for (const Bad& bad : sources) {
        SCOPED_TRACE(bad.name);
        ZanfoError error;
        EXPECT_FALSE(manager->addClipWithModel(Clip(bad.start, bad.path), nullptr, &error));
        EXPECT_NE(error.code, 0);
    }
    EXPECT_EQ(manager->trackControllers().size(), 1u);

    // The engine loses the clip behind the manager's back: it refuses the update and the removal.
    ASSERT_EQ(nerbo_remove_pip(editor->editorHandle(), placed->clip()->streamId()), 0);
    placed->clip()->setAlpha(0.5);
    ZanfoError error;
    EXPECT_FALSE(manager->removePipClipController(placed, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(manager->trackControllers().size(), 1u);
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_TRUE(ProjectText(*editor) == recorded);
}

// Without an engine the manager places nothing, but its reports are recorded all the same: the
// editor records what it is told.
TEST_F(EditorPipTest, ReportsAreRecordedWithoutAnEngine) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    ZanfoError error;
    EXPECT_FALSE(manager->addClipWithModel(Clip(0.0), nullptr, &error));
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.description, "Please call starEdit before add");

    // Tracks and controllers made by hand, as the manager would hold them.
    auto bottom = ZanfoPipTrackController::initWithZPosition(1);
    bottom->setIndex(0);
    auto stay = ZanfoPipClipController::initWithClip(Clip(0.0));
    auto moving = ZanfoPipClipController::initWithClip(Clip(0.5));
    ASSERT_TRUE(bottom->insertClipController(stay, 0.0));
    ASSERT_TRUE(bottom->insertClipController(moving, 0.5));
    editor->onZanfoPipManagerDidAddClipController(*manager, stay, bottom);
    editor->onZanfoPipManagerDidAddClipController(*manager, moving, bottom);
    EXPECT_EQ(ProjectJq(*editor, kPipTracks), "[[[0.5,1.5,1],[0,1,1]]]");
    moving->clip()->setAlpha(0.5);  // no service: told by hand
    editor->onZanfoPipManagerDidUpdateClipController(*manager, moving);
    EXPECT_EQ(ProjectJq(*editor, kPipTracks), "[[[0.5,1.5,0.5],[0,1,1]]]");
    auto top = ZanfoPipTrackController::initWithZPosition(2);
    top->setIndex(1);
    ASSERT_TRUE(bottom->removeClipController(moving));
    ASSERT_TRUE(top->insertClipController(moving, 1.0));
    editor->onZanfoPipManagerDidMoveClipController(*manager, moving, bottom, top);
    EXPECT_EQ(ProjectJq(*editor, kPipTracks), "[[[0,1,1]],[[1,2,0.5]]]");
    editor->onZanfoPipManagerDidRemoveClipController(*manager, stay, bottom);
    EXPECT_EQ(ProjectJq(*editor, kPipTracks), "[[[1,2,0.5]]]");
}

// No controller, a second add of a recorded one, and an update, move or removal of one the project
// does not hold: a log line each, no write.
TEST_F(EditorPipTest, NoOrUnknownControllersAreRefused) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    auto known = ZanfoPipClipController::initWithClip(Clip(0.0));
    editor->onZanfoPipManagerDidAddClipController(*manager, known, nullptr);
    ASSERT_EQ(ProjectJq(*editor, kPipTracks), "[[[0,1,1]]]");
    const std::string recorded = ProjectText(*editor);
    auto unknown = ZanfoPipClipController::initWithClip(Clip(0.0));
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());

    struct Report {
        const char* name;
        std::shared_ptr<ZanfoPipClipController> controller;
        std::function<void(const std::shared_ptr<ZanfoPipClipController>&)> tell;
        const char* logged;
    };
    ZanfoPipManager& m = *manager;
    const Report reports[] = {
        {"add of none", nullptr,
         [&](const auto& c) { editor->onZanfoPipManagerDidAddClipController(m, c, nullptr); },
         "no clip controller"},
        {"add again", known,
         [&](const auto& c) { editor->onZanfoPipManagerDidAddClipController(m, c, nullptr); },
         "holds the controller's clip already"},
        {"update of none", nullptr,
         [&](const auto& c) { editor->onZanfoPipManagerDidUpdateClipController(m, c); },
         "no controller"},
        {"update of an unknown", unknown,
         [&](const auto& c) { editor->onZanfoPipManagerDidUpdateClipController(m, c); },
         "holds no clip of the controller"},
        {"move of none", nullptr,
         [&](const auto& c) {
             editor->onZanfoPipManagerDidMoveClipController(m, c, nullptr, nullptr);
         },
         "no clip controller"},
        {"move of an unknown", unknown,
         [&](const auto& c) {
             editor->onZanfoPipManagerDidMoveClipController(m, c, nullptr, nullptr);
         },
         "holds no clip of the controller"},
        {"removal of none", nullptr,
         [&](const auto& c) { editor->onZanfoPipManagerDidRemoveClipController(m, c, nullptr); },
         "no controller"},
        {"removal of an unknown", unknown,
         [&](const auto& c) { editor->onZanfoPipManagerDidRemoveClipController(m, c, nullptr); },
         "holds no clip of the controller"},
    };
    for (const Report& report : reports) {
        SCOPED_TRACE(report.name);
        testkit::UmbLogCapture log;
        report.tell(report.controller);
        EXPECT_TRUE(log.Contains(report.logged)) << log.Tail(3);
        EXPECT_EQ(writes.Take(), 0);
    }
    EXPECT_TRUE(ProjectText(*editor) == recorded);
}

// An action given to a placed clip, and one the clip holds when it is placed, reach this native
// editor's engine (placed by it, an engine id each) and the clip's record once.
TEST_F(EditorPipTest, ClipActionsArePlacedByTheEditorAndRecordedOnce) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto manager = editor->getPipManager();
    auto fade = std::make_shared<ZanfoAlphaAction>();
    fade->setFromAlpha(0.0f);
    fade->setToAlpha(1.0f);
    fade->setStartTime(0.0f);
    fade->setDuration(0.5f);
    auto clip = Clip(0.0);
    ASSERT_EQ(clip->addFrameAnimation(fade), 0);
    auto controller = manager->addClipWithModel(clip, nullptr);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->clip()->getAllActionList().size(), 1u);
    const std::shared_ptr<ZanfoAction> held = controller->clip()->getAllActionList()[0];
    EXPECT_EQ(held->placingEditor(), editor->editorHandle());
    EXPECT_TRUE(held->isStream());
    EXPECT_EQ(held->targetID(), controller->clip()->streamId());
    EXPECT_EQ(ProjectJq(*editor, kPipActions), "[[\"alpha\"]]");

    auto later = std::make_shared<ZanfoAlphaAction>();
    later->setFromAlpha(1.0f);
    later->setToAlpha(0.0f);
    later->setStartTime(0.5f);
    later->setDuration(0.5f);
    ASSERT_EQ(controller->addFrameAnimation(later), 0);
    EXPECT_EQ(later->placingEditor(), editor->editorHandle());
    EXPECT_NE(later->actionID(), held->actionID());
    EXPECT_EQ(ProjectJq(*editor, kPipActions), "[[\"alpha\",\"alpha\"]]");
    ASSERT_EQ(controller->removeFrameAnimation(later), 0);
    EXPECT_EQ(ProjectJq(*editor, kPipActions), "[[\"alpha\"]]");
    // An update takes the clip's actions again, with their engine ids.
    controller->clip()->setAlpha(0.5);
    EXPECT_EQ(ProjectJq(*editor, kPipActions), "[[\"alpha\"]]");
}

}  // namespace
}  // namespace editor_pip_test
