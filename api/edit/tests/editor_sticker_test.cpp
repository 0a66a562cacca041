// The editor's stickers on edits of one 3 s 160x90 clip: the sticker manager the editor makes
// (its render service, delegate and display size, dropped and cut off at stopEdit), each sticker
// edit's report, engine node and record (read back with jq from the saved project file) without an
// engine and with one made for export; no record after an engine refusal; the frame animations of
// a shown sticker, started by the editor whose native editor shows it and by no other; and bad
// input, refused with a code, a log line and no write of the project file.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoImageStickerController.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_sticker_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

// The saved project's sticker records, as jq prints them (compact).
constexpr const char* kStickers =
    "[.Timeline.PasterTracks[]|[.Type,.TimelineIn,.TimelineOut,.X,.Y]]";
constexpr const char* kTexts = "[.Timeline.PasterTracks[]|select(.Type==\"caption\")|.Text]";
constexpr const char* kActions =
    "[.Timeline.PasterTracks[]|[.Actions[]|[.Type,.TimelineIn,.TimelineOut]]]";
// Seconds the engine refuses as a span (longer than a day).
constexpr double kPastADay = 100000.0;

std::shared_ptr<ZanfoAlphaAction> FadeIn(float start, float duration) {
    auto action = std::make_shared<ZanfoAlphaAction>();
    action->setStartTime(start);
    action->setDuration(duration);
    action->setFromAlpha(0.0f);
    action->setToAlpha(1.0f);
    return action;
}

class EditorStickerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_sticker_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 3, 440}));
        // 64x32, so 14.4x7.2 on the 160x90 display (90/640 of it).
        ASSERT_TRUE(sticker_test::MakeFlatPicture(Picture(), "red", 64, 32));
        ASSERT_TRUE(testkit::WriteFileText(media_->File("corrupt.png"), "\x89PNG\r\n\x1a\nnot"));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    static std::string Picture() { return media_->File("sticker.png"); }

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

    static std::string ProjectText(const ZanfoEditor& editor) {
        return testkit::ReadFileText(editor.projectManager()->projectFile());
    }
    // The sticker interfaces reported since `from`.
    static std::vector<std::string> StickerInterfaces(const RecordingReporter& reporter,
                                                      size_t from) {
        std::vector<std::string> names;
        const std::vector<std::string> all = reporter.Interfaces();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].find("(Sticker)") != std::string::npos) names.push_back(all[i]);
        }
        return names;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_sticker"};
    int tasks_ = 0;
};

TEST_F(EditorStickerTest, TheManagerServesThroughTheEditorAndEndsWithTheNativeEditor) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto manager = editor->getStickerManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(editor->getStickerManager(), manager);
    EXPECT_EQ(manager->delegate().get(), static_cast<ZanfoStickerManagerDelegate*>(editor.get()));
    EXPECT_EQ(manager->pasterRender().get(), static_cast<ZanfoIStickerRender*>(editor.get()));
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{160, 90}));
    EXPECT_FALSE(editor->stickerRender());

    // The display size follows the editor's, to the listed stickers.
    auto image = manager->addImage(Picture(), 0.0, 1.0);
    ASSERT_TRUE(image);
    editor->setCurDisplaySize({320, 180});
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{320, 180}));
    EXPECT_EQ(image->sticker()->displaySize(), (ZanfoSize{320, 180}));

    // The render lives with the native editor and keeps its handle.
    ASSERT_EQ(editor->startEditForExport(), 0);
    ASSERT_TRUE(editor->stickerRender());
    EXPECT_EQ(editor->stickerRender()->editHandle(), editor->editorHandle());
    const std::shared_ptr<ZanfoStickerRender> render = editor->stickerRender();

    // stopEdit drops both; the manager the application still holds is cut off: its sticker's
    // changes reach neither the engine nor the project.
    ASSERT_EQ(editor->stopEdit(), 0);
    EXPECT_FALSE(editor->stickerRender());
    EXPECT_EQ(render->editHandle(), 0);
    EXPECT_FALSE(manager->delegate());
    EXPECT_FALSE(manager->pasterRender());
    const std::string before = ProjectText(*editor);
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());
    image->sticker()->setCenter({10, 10});
    EXPECT_EQ(writes.Take(), 0);
    EXPECT_TRUE(ProjectText(*editor) == before);
    auto next = editor->getStickerManager();
    EXPECT_NE(next, manager);
    EXPECT_TRUE(next->pasterList().empty());
}

// Without an engine each edit answers 0 and is recorded; with one the engine shows the sticker
// first. The same steps, the same records, one save each.
TEST_F(EditorStickerTest, EachEditIsReportedAndRecordedWithAndWithoutAnEngine) {
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = Open(engine);
        ASSERT_TRUE(editor);
        auto reporter = LastReporter();
        auto manager = editor->getStickerManager();
        ProjectWrites writes(editor->taskPath());
        ASSERT_TRUE(writes.ok());
        size_t reported = reporter->Interfaces().size();
        const auto reports = [&] {
            std::vector<std::string> names = StickerInterfaces(*reporter, reported);
            reported = reporter->Interfaces().size();
            return names;
        };

        auto image = manager->addImage(Picture(), 1.0, 1.0);
        ASSERT_TRUE(image);
        const auto sticker = image->sticker();
        EXPECT_EQ(sticker->nodeId() > 0, engine);
        EXPECT_EQ(reports(), std::vector<std::string>{"-[ZanfoEditor(Sticker) addSticker:]"});
        // The manager places an image at the origin, its size scaled to the display.
        EXPECT_EQ(ProjectJq(*editor, kStickers), "[[\"photo\",1,2,0,0]]");
        EXPECT_EQ(writes.Take(), 1);

        // A change the engine shows by a new view.
        const int32_t firstView = sticker->nodeId();
        sticker->setCenter({40, 45});
        EXPECT_EQ(reports(), std::vector<std::string>{"-[ZanfoEditor(Sticker) updateSticker:]"});
        EXPECT_EQ(ProjectJq(*editor, kStickers), "[[\"photo\",1,2,0.25,0.5]]");
        EXPECT_EQ(writes.Take(), 1);
        if (engine) {
            EXPECT_GT(sticker->nodeId(), 0);
            EXPECT_NE(sticker->nodeId(), firstView);
        }

        // An edit bracket: off at beginEdit, one push and back at endEdit.
        image->beginEdit();
        sticker->setStartTime(0.5);
        sticker->setDuration(2.0);
        image->endEdit();
        EXPECT_EQ(reports(), (std::vector<std::string>{"-[ZanfoEditor(Sticker) removeSticker:]",
                                                       "-[ZanfoEditor(Sticker) updateSticker:]",
                                                       "-[ZanfoEditor(Sticker) addSticker:]"}));
        EXPECT_EQ(ProjectJq(*editor, kStickers), "[[\"photo\",0.5,2.5,0.25,0.5]]");
        EXPECT_EQ(sticker->nodeId() > 0, engine);

        // A caption, its text changed in place.
        auto caption = manager->addCaptionText(std::string("Hello"), std::nullopt, 0.0, 1.0);
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->captionModel()->nodeId() > 0, engine);
        EXPECT_EQ(ProjectJq(*editor, kTexts), "[\"Hello\"]");
        writes.Take();
        caption->captionModel()->setText(std::string("Hi"));
        EXPECT_EQ(ProjectJq(*editor, kTexts), "[\"Hi\"]");
        EXPECT_EQ(writes.Take(), 1);
        reports();

        // The caption's own animation: on its track, not the image's (without an engine both
        // stickers are node 0), once.
        auto fade = FadeIn(0.0f, 0.5f);
        ASSERT_EQ(caption->addFrameAnimation(fade), 0);
        EXPECT_EQ(ProjectJq(*editor, kActions), "[[],[[\"alpha\",0,0.5]]]");
        ASSERT_EQ(caption->removeFrameAnimation(fade), 0);
        EXPECT_EQ(ProjectJq(*editor, kActions), "[[],[]]");
        writes.Take();
        reports();

        // Removals: the record first, then the engine.
        EXPECT_EQ(manager->remove(image), 0);
        EXPECT_EQ(sticker->nodeId(), 0);
        EXPECT_EQ(ProjectJq(*editor, kStickers), "[[\"caption\",0,1,0.5,0.5]]");
        EXPECT_EQ(manager->remove(caption), 0);
        EXPECT_EQ(ProjectJq(*editor, kStickers), "[]");
        EXPECT_EQ(reports(), (std::vector<std::string>{"-[ZanfoEditor(Sticker) removeSticker:]",
                                                       "-[ZanfoEditor(Sticker) removeSticker:]"}));
        EXPECT_EQ(writes.Take(), 2);
        EXPECT_TRUE(manager->pasterList().empty());
    }
}

// What the engine refuses is neither listed nor recorded, and an update it refuses leaves the
// record as it was.
TEST_F(EditorStickerTest, EngineRefusalsAreNotRecorded) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto manager = editor->getStickerManager();
    ProjectWrites writes(editor->taskPath());
    ASSERT_TRUE(writes.ok());
    {
        testkit::UmbLogCapture log;
        EXPECT_FALSE(manager->addImage(Picture(), 0.0, kPastADay));
        EXPECT_LT(manager->lastAddResult(), 0);
        EXPECT_TRUE(log.Contains("refused")) << log.Tail(3);
        EXPECT_FALSE(manager->addCaptionText(std::string(), std::nullopt, 0.0, 1.0));
        EXPECT_LT(manager->lastAddResult(), 0);
    }
    EXPECT_TRUE(manager->pasterList().empty());
    EXPECT_EQ(ProjectJq(*editor, kStickers), "[]");
    EXPECT_EQ(writes.Take(), 0);

    auto image = manager->addImage(Picture(), 1.0, 1.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(writes.Take(), 1);
    image->sticker()->setDuration(kPastADay);
    EXPECT_EQ(ProjectJq(*editor, kStickers), "[[\"photo\",1,2,0,0]]");
    EXPECT_EQ(writes.Take(), 0);
    // Direct requests: the engine's code, nothing recorded.
    EXPECT_LT(editor->addSticker(image->sticker()), 0);
    EXPECT_EQ(writes.Take(), 0);
}

// Animations of an image sticker: those it holds when placed start on its view, those the
// application adds through its controller later reach the editor that shows it (and no other),
// and a new view takes them all again.
TEST_F(EditorStickerTest, StickerAnimationsStartOnTheShowingEditorOnly) {
    auto first = Open(true);
    auto second = Open(true);
    ASSERT_TRUE(first && second);
    sticker_test::ServiceTasks firstTasks(first->editorHandle());
    sticker_test::ServiceTasks secondTasks(second->editorHandle());
    ProjectWrites secondWrites(second->taskPath());
    ASSERT_TRUE(secondWrites.ok());
    const std::string secondFile = ProjectText(*second);
    // The second editor shows a sticker too, so that it has a view of the same id.
    ASSERT_TRUE(second->getStickerManager()->addImage(Picture(), 0.0, 3.0));
    secondWrites.Take();
    const std::string secondWithSticker = ProjectText(*second);

    auto sticker = ZanfoImageSticker::initWithImagePath(Picture());
    sticker->setStartTime(0.0);
    sticker->setDuration(3.0);
    auto held = FadeIn(0.0f, 1.0f);
    ASSERT_EQ(sticker->addFrameAnimation(held), 0);
    auto controller = std::dynamic_pointer_cast<ZanfoImageStickerController>(
        first->getStickerManager()->addStickerInDefaultDisplaySize(sticker));
    ASSERT_TRUE(controller);
    const int32_t view = sticker->nodeId();
    ASSERT_GT(view, 0);
    EXPECT_EQ(held->targetID(), view);
    EXPECT_EQ(held->placingEditor(), first->editorHandle());
    EXPECT_GE(held->actionID(), 0);
    EXPECT_EQ(firstTasks.Count("AddFrameAnimation"), 1u);
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1]]]");

    // Added through the controller once shown; an engine id it carries from elsewhere (here:
    // the other animation's) gives way to a fresh one.
    auto later = FadeIn(1.0f, 1.0f);
    later->setActionID(held->actionID());
    ASSERT_EQ(controller->addFrameAnimation(later), 0);
    EXPECT_EQ(later->placingEditor(), first->editorHandle());
    EXPECT_EQ(later->targetID(), view);
    EXPECT_GT(later->actionID(), 0);
    EXPECT_NE(later->actionID(), held->actionID());
    EXPECT_EQ(firstTasks.Count("AddFrameAnimation"), 2u);
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1],[\"alpha\",1,2]]]");
    EXPECT_EQ(secondTasks.Count("AddFrameAnimation"), 0u);

    // A move makes a new view: both animations start on it.
    sticker->setCenter({40, 45});
    ASSERT_NE(sticker->nodeId(), view);
    EXPECT_EQ(held->targetID(), sticker->nodeId());
    EXPECT_EQ(later->targetID(), sticker->nodeId());
    EXPECT_NE(later->actionID(), held->actionID());
    EXPECT_EQ(firstTasks.Count("AddFrameAnimation"), 4u);
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1],[\"alpha\",1,2]]]");

    // Removed through the controller.
    ASSERT_EQ(controller->removeFrameAnimation(later), 0);
    EXPECT_EQ(firstTasks.Count("RemoveFrameAnimation"), 1u);
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1]]]");

    // The second editor took part in none of it.
    EXPECT_EQ(secondTasks.Count("AddFrameAnimation"), 0u);
    EXPECT_EQ(secondTasks.Count("RemoveFrameAnimation"), 0u);
    EXPECT_EQ(secondWrites.Take(), 0);
    EXPECT_TRUE(ProjectText(*second) == secondWithSticker);
    EXPECT_FALSE(ProjectText(*second) == secondFile);

    // A caption records the animations it starts itself.
    auto caption =
        first->getStickerManager()->addCaptionText(std::string("Hello"), std::nullopt, 0.0, 3.0);
    ASSERT_TRUE(caption);
    auto fade = FadeIn(0.0f, 0.5f);
    ASSERT_EQ(caption->addFrameAnimation(fade), 0);
    EXPECT_EQ(fade->targetID(), caption->captionModel()->nodeId());
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1]],[[\"alpha\",0,0.5]]]");
    ASSERT_EQ(caption->removeFrameAnimation(fade), 0);
    EXPECT_EQ(ProjectJq(*first, kActions), "[[[\"alpha\",0,1]],[]]");
}

// Bad input: a code, a log line, no write, with and without an engine.
TEST_F(EditorStickerTest, BadInputIsRefusedAndRecordsNothing) {
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = Open(engine);
        ASSERT_TRUE(editor);
        auto manager = editor->getStickerManager();
        auto shown = manager->addImage(Picture(), 0.0, 1.0);
        ASSERT_TRUE(shown);
        // A sticker whose kind names another class (a copy takes the kind of what it copies).
        auto mismatched = ZanfoImageSticker::initWithImagePath(Picture());
        mismatched->cloneFrom(*ZanfoCaptionSticker::init());
        ASSERT_EQ(mismatched->stickerType(), ZanfoSticker::kCaption);
        // A controller of another editor's manager.
        auto other = Open(false);
        auto foreign = other->getStickerManager()->addImage(Picture(), 0.0, 1.0);
        ASSERT_TRUE(foreign);

        const std::string before = ProjectText(*editor);
        ProjectWrites writes(editor->taskPath());
        ASSERT_TRUE(writes.ok());
        struct Case {
            const char* name;
            std::function<int32_t()> call;
            int32_t code;
            const char* logged;
        };
        const std::vector<Case> cases = {
            {"add no sticker", [&] { return editor->addSticker(nullptr); }, -2, "no sticker"},
            {"update no sticker", [&] { return editor->updateSticker(nullptr); }, -2, "no sticker"},
            {"remove no sticker", [&] { return editor->removeSticker(nullptr); }, -2, "no sticker"},
            {"add a mismatched sticker", [&] { return editor->addSticker(mismatched); }, -1,
             "not of its kind's class"},
            {"update a mismatched sticker", [&] { return editor->updateSticker(mismatched); }, -1,
             "not of its kind's class"},
            {"manager: no model", [&] { return manager->addSticker(nullptr) ? 0 : -2; }, -2,
             "no sticker"},
            {"manager: a picture that does not decode",
             [&] { return manager->addImage(media_->File("corrupt.png"), 0, 1) ? 0 : -2; }, -2,
             "does not read or decode"},
            {"manager: a missing picture",
             [&] { return manager->addImage(media_->File("none.png"), 0, 1) ? 0 : -2; }, -2,
             "does not read or decode"},
            {"manager: remove no controller", [&] { return manager->remove(nullptr); }, -2,
             "no controller"},
            {"manager: remove an unknown controller", [&] { return manager->remove(foreign); }, -1,
             "not listed"},
            {"report of no controller",
             [&] {
                 editor->onZanfoStickerManagerWillRemoveStickerController(*manager, nullptr);
                 editor->onZanfoStickerManagerDidAddStickerController(*manager, nullptr);
                 return -2;
             },
             -2, "no controller"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            testkit::UmbLogCapture log;
            EXPECT_EQ(c.call(), c.code);
            EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(3);
            EXPECT_EQ(writes.Take(), 0);
        }
        EXPECT_EQ(manager->pasterList().size(), 1u);
        EXPECT_EQ(other->getStickerManager()->pasterList().size(), 1u);
        EXPECT_TRUE(ProjectText(*editor) == before);
    }
}

}  // namespace
}  // namespace editor_sticker_test
