// The editor as the paster manager's render: the manager made on first use with the editor as its
// render, the edit cycle of an animated paster through the engine (removed when the edit begins,
// added when it completes, counted on the editor's service) and the project (the paster's track
// recorded by its originVid), event 3000 with each operation's name, text pictures kept as the
// effect's renderImage, engine refusals recorded as nothing, and an editor without an engine.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace paster_editor_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

class PasterEditorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("paster_editor_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {640, 360, 2, 440}));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(media_->File("six")));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    // An editor on a new task holding the clip; with a native editor (export mode) when `engine`.
    std::shared_ptr<ZanfoEditor> Open(bool engine) {
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.aStart = 0.0;
        shape.length = 2.0;
        shape.fade = 0;
        return OpenOneClipEditor(task, media_->File("a.mp4"), shape, engine);
    }

    // The paster interfaces reported since `from`.
    static std::vector<std::string> PasterInterfaces(size_t from) {
        std::vector<std::string> names;
        const std::vector<std::string> all = LastReporter()->Interfaces();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].find("Paster:") != std::string::npos) names.push_back(all[i]);
        }
        return names;
    }

    static bool Recorded(const ZanfoEditor& editor, const ZanfoEffectPasterBase& paster) {
        return editor.projectManager()->findStickerWithId(paster.originVid()) != nullptr;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"paster_editor"};
    int tasks_ = 0;
};

TEST_F(PasterEditorTest, EditCycleThroughTheEngineAndTheProject) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto manager = editor->getPasterManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(editor->getPasterManager(), manager);
    EXPECT_EQ(manager->pasterRender().get(), static_cast<ZanfoIPasterRender*>(editor.get()));
    EXPECT_EQ(editor->getPasterRender(), manager->pasterRender());
    EXPECT_EQ(manager->displaySize(), (ZanfoSize{640, 360}));
    ASSERT_TRUE(editor->pasterRender());
    EXPECT_EQ(editor->pasterRender()->editHandle(), editor->editorHandle());

    sticker_test::ServiceTasks tasks(editor->editorHandle());
    const size_t from = LastReporter()->Interfaces().size();
    auto controller = manager->addPaster(media_->File("six"), 0.5, 1.0);
    ASSERT_TRUE(controller);
    const auto paster = controller->effectPaster();
    // The first edit: nothing to take out (no track yet), then the paster goes in and is recorded.
    controller->editWillStart();
    controller->editDidStart();
    EXPECT_FALSE(Recorded(*editor, *paster));
    controller->editCompleted();
    EXPECT_EQ(tasks.Count("DeleteView"), 1u);
    EXPECT_EQ(tasks.Count("AddGifView"), 1u);
    EXPECT_TRUE(Recorded(*editor, *paster));
    const int32_t firstView = paster->effectVid();
    EXPECT_GT(firstView, 0);

    // The second edit takes it out of the engine and the project, then puts it back.
    controller->editWillStart();
    EXPECT_EQ(tasks.Count("DeleteView"), 2u);
    EXPECT_FALSE(Recorded(*editor, *paster));
    controller->editDidStart();
    controller->eventCenterDidChanged({100, 100});
    controller->editCompleted();
    EXPECT_EQ(tasks.Count("AddGifView"), 2u);
    EXPECT_TRUE(Recorded(*editor, *paster));
    EXPECT_NE(paster->effectVid(), firstView);
    const std::vector<std::string> expected = {
        "-[ZanfoEditor(Sticker) removePaster:]", "-[ZanfoEditor(Sticker) addGifPaster:]",
        "-[ZanfoEditor(Sticker) removePaster:]", "-[ZanfoEditor(Sticker) addGifPaster:]"};
    EXPECT_EQ(PasterInterfaces(from), expected);

    // Removing the controller removes the paster from both.
    manager->removePasterController(controller);
    EXPECT_EQ(tasks.Count("DeleteView"), 3u);
    EXPECT_FALSE(Recorded(*editor, *paster));
    EXPECT_TRUE(manager->getAllPasterControllers().empty());
}

TEST_F(PasterEditorTest, TextPastersKeepTheirPictureAndRefusalsRecordNothing) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    const auto picture = std::make_shared<ZanfoTextImage>(ZanfoTextImage{1, 1, {1, 2, 3, 4}});

    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    subtitle->setText("Words");
    subtitle->setDisplaySize({640, 360});
    subtitle->setFrame({{100, 100}, {200, 50}});
    subtitle->setEndTime(1);
    EXPECT_EQ(editor->addSubtitlePaster(subtitle, picture), 0);
    EXPECT_EQ(subtitle->renderImage(), picture);
    EXPECT_TRUE(Recorded(*editor, *subtitle));

    auto caption = std::make_shared<ZanfoEffectCaption>();
    caption->setPath(media_->File("six"));
    caption->setText("Hi");
    caption->setDisplaySize({640, 360});
    caption->setFrame({{100, 100}, {200, 100}});
    caption->setTextFrame({{50, 30}, {100, 40}});
    caption->setEndTime(1);
    caption->setEffectSubtitle(std::make_shared<ZanfoEffectSubtitle>());
    EXPECT_EQ(editor->addCaptionPaster(caption, picture), 0);
    EXPECT_EQ(caption->renderImage(), picture);
    EXPECT_TRUE(Recorded(*editor, *caption));
    EXPECT_EQ(editor->removePaster(caption), 0);
    EXPECT_FALSE(Recorded(*editor, *caption));

    // The engine refuses: the code comes back and nothing is recorded.
    auto missing = std::make_shared<ZanfoEffectPaster>();
    missing->setPath(media_->File("no such package"));
    missing->setDisplaySize({640, 360});
    missing->setEndTime(1);
    EXPECT_LT(editor->addGifPaster(missing), 0);
    EXPECT_FALSE(Recorded(*editor, *missing));
    auto broken = std::make_shared<ZanfoEffectCaption>(*caption);
    broken->setPosition({std::numeric_limits<double>::quiet_NaN(), 0});
    broken->refreshOriginVid(broken->originVid() + 1000000);
    EXPECT_EQ(editor->addCaptionPaster(broken, nullptr), -2);
    EXPECT_FALSE(Recorded(*editor, *broken));

    EXPECT_EQ(editor->addGifPaster(nullptr), -2);
    EXPECT_EQ(editor->addSubtitlePaster(nullptr, picture), -2);
    EXPECT_EQ(editor->addCaptionPaster(nullptr, nullptr), -2);
    EXPECT_EQ(editor->removePaster(nullptr), -2);
}

TEST_F(PasterEditorTest, WithoutAnEngineEditsAreRecorded) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->pasterRender());
    auto paster = std::make_shared<ZanfoEffectPaster>();
    paster->setPath(media_->File("six"));
    paster->setDisplaySize({640, 360});
    paster->setFrame({{0, 0}, {10, 10}});
    paster->setEndTime(1);
    const int32_t vid = paster->effectVid();
    EXPECT_EQ(editor->addGifPaster(paster), 0);
    EXPECT_EQ(paster->effectVid(), vid);
    EXPECT_TRUE(Recorded(*editor, *paster));
    EXPECT_EQ(editor->removePaster(paster), 0);
    EXPECT_FALSE(Recorded(*editor, *paster));

    // The render comes with the native editor and goes with it.
    ASSERT_EQ(editor->startEditForExport(), 0);
    ASSERT_TRUE(editor->pasterRender());
    const auto render = editor->pasterRender();
    ASSERT_EQ(editor->stopEdit(), 0);
    EXPECT_FALSE(editor->pasterRender());
    EXPECT_EQ(render->editHandle(), 0);
}

}  // namespace
}  // namespace paster_editor_test
