// The editor's calls of the earlier interface: a table of the calls that only report themselves
// (name of event 3000, result, no project write, no engine task), the getters that mirror the
// project and the framework, the cache size kept for the next set-up, clip adding with fades
// (unequal animate durations send exactly what equal ones send), and still pictures through the
// engine and the project, with their codes without an engine and for bad input, and a paint
// without lines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorViewArgs.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "testing/TestKit.h"

namespace editor_older_calls_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

class EditorOlderCallsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_older_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {640, 360, 2, 440}));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90 -frames:v 1 " +
                                    ShellQuote(media_->File("still.png"))));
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

    std::shared_ptr<ZanfoEffectStaticImage> Still() {
        auto still = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(media_->File("still.png"));
        still->setDisplaySize({640, 360});
        still->setPosition({320, 90});
        still->setSize({160, 90});
        still->setStartTime(0.5);
        still->setEndTime(1.5);
        return still;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_older"};
    int tasks_ = 0;
};

TEST_F(EditorOlderCallsTest, CallsThatOnlyReportChangeNothing) {
    struct Case {
        const char* interface;
        std::function<int64_t(ZanfoEditor&)> call;
        int64_t result;
    };
    const std::vector<Case> cases = {
        {"-[ZanfoEditor(Deprecated) prepare:]", [](ZanfoEditor& e) { return e.prepare(3); }, 0},
        {"-[ZanfoEditor(Deprecated) setClipFadeDuration:inDuration:outDuration:atIndex:]",
         [](ZanfoEditor& e) { return e.setClipFadeDuration(1.0f, 0.5f, 0.7f, 0); }, 0},
        {"-[ZanfoEditor(Deprecated) getMaxEstimatedCacheSize:]",
         [](ZanfoEditor& e) { return e.getMaxEstimatedCacheSize(media_->File("a.mp4")); }, -1},
    };
    for (bool engine : {false, true}) {
        auto editor = Open(engine);
        ASSERT_TRUE(editor);
        sticker_test::ServiceTasks tasks(editor->editorHandle());
        ProjectWrites writes(editor->taskPath());
        ASSERT_TRUE(writes.ok());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.interface) + (engine ? " with an engine" : ""));
            const size_t reported = LastReporter()->Interfaces().size();
            const int64_t result = c.call(*editor);
            if (c.result >= 0 || !engine) {
                EXPECT_EQ(result, engine ? c.result : 0);
            } else {
                EXPECT_GE(result, 0);  // the engine's estimate
            }
            const auto names = LastReporter()->Interfaces();
            ASSERT_EQ(names.size(), reported + 1);
            EXPECT_EQ(names.back(), c.interface);
        }
        EXPECT_EQ(writes.Take(), 0);
        EXPECT_TRUE(tasks.Names().empty());
    }
}

TEST_F(EditorOlderCallsTest, GettersMirrorTheProjectAndTheFramework) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    const auto project = editor->getEditorProject();
    ASSERT_TRUE(project->projectId());
    EXPECT_EQ(editor->getRequestId(), *project->projectId());
    EXPECT_EQ(ZanfoEditor::version(), ZanfoVideoSDKInfo::version());
    EXPECT_EQ(editor->getVideoUrls(), editor->projectManager()->videoUrls());
    ASSERT_EQ(editor->getMediaClips().size(), 1u);
    EXPECT_EQ(editor->getMediaClips()[0]->src(), editor->projectManager()->videoClips()[0]->src());
    EXPECT_EQ(editor->getPasterRender().get(), static_cast<ZanfoIPasterRender*>(editor.get()));
}

TEST_F(EditorOlderCallsTest, CacheSizeIsKeptForTheNextSetUp) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->getMaxCacheSize(), ZanfoEditor::kDefaultCacheSize);
    const size_t reported = LastReporter()->Events(3000).size();
    EXPECT_EQ(editor->setMaxCacheSize(50 << 20), 0);
    const auto events = LastReporter()->Events(3000);
    ASSERT_EQ(events.size(), reported + 1);
    EXPECT_EQ(events.back().params.at("size"), std::to_string(50 << 20));
    EXPECT_EQ(editor->getMaxCacheSize(), 50 << 20);
    // The engine's set-up refuses a size of 0 or less: such a size is not kept, and the next
    // start still succeeds with the kept one.
    for (int32_t bad : {0, -1}) EXPECT_EQ(editor->setMaxCacheSize(bad), -2) << bad;
    EXPECT_EQ(editor->getMaxCacheSize(), 50 << 20);
    EXPECT_EQ(editor->startEditForExport(), 0);
    EXPECT_NE(editor->editorHandle(), 0);
}

TEST_F(EditorOlderCallsTest, ClipsWithFadesIgnoreInOutAndAnimateDurations) {
    // Without an engine nothing happens and 0 is answered.
    auto plain = Open(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->addPath(media_->File("a.mp4"), 0.0f, 1.0f, 0.5f, 0.2f, 0.3f, 1), 0);
    EXPECT_EQ(plain->addImagePath(media_->File("still.png"), 1.0f, 0.5f, 0.2f, 0.3f, 1), 0);
    EXPECT_EQ(plain->getMediaClips().size(), 1u);

    // Unequal animate durations and another mode send what equal (zero) ones send.
    std::vector<std::vector<zerivo::nerbo::AddImageArgs>> sent;
    for (auto [in, out, mode] : {std::tuple{0.0f, 0.0f, int64_t{0}}, {0.25f, 0.75f, int64_t{2}}}) {
        auto editor = Open(true);
        ASSERT_TRUE(editor);
        sticker_test::ServiceTasks tasks(editor->editorHandle());
        // The engine's answer: the picture's stream id.
        EXPECT_GT(editor->addImagePath(media_->File("still.png"), 1.0f, 0.5f, in, out, mode), 0);
        sent.push_back(tasks.Records<zerivo::nerbo::AddImageArgs>("AddImage"));
        // Times that are not durations are refused before the engine.
        for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
            EXPECT_EQ(editor->addImagePath(media_->File("still.png"), bad, 0.5f, in, out, mode),
                      -2);
            EXPECT_EQ(editor->addImagePath(media_->File("still.png"), 1.0f, bad, in, out, mode),
                      -2);
            EXPECT_EQ(editor->addPath(media_->File("a.mp4"), 0.0f, 1.0f, bad, in, out, mode), -2);
        }
        EXPECT_EQ(editor->addImagePath("", 1.0f, 0.5f, in, out, mode), -2);
        EXPECT_EQ(tasks.Count("AddImage"), 1u);
    }
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].size(), 1u);
    ASSERT_EQ(sent[1].size(), 1u);
    EXPECT_EQ(sent[0][0].path, sent[1][0].path);
    EXPECT_EQ(sent[0][0].duration, 1000000);
    EXPECT_EQ(sent[1][0].duration, sent[0][0].duration);
    EXPECT_EQ(sent[0][0].transition.overlapDuration, 500000);
    EXPECT_EQ(sent[1][0].transition.overlapDuration, sent[0][0].transition.overlapDuration);
    EXPECT_EQ(sent[1][0].transition.type, sent[0][0].transition.type);
}

TEST_F(EditorOlderCallsTest, StillPicturesThroughTheEngineAndTheProject) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    auto still = Still();
    ASSERT_EQ(editor->applyStaticImage(still), 0);
    const auto views = tasks.Records<zerivo::nerbo::ImageViewArgs>("AddImageView");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].path, media_->File("still.png"));
    EXPECT_FLOAT_EQ(views[0].x, 0.5f);
    EXPECT_FLOAT_EQ(views[0].y, 0.25f);
    EXPECT_FLOAT_EQ(views[0].width, 0.25f);
    EXPECT_FLOAT_EQ(views[0].height, 0.25f);
    EXPECT_EQ(views[0].start, 500000);
    EXPECT_EQ(views[0].duration, 1000000);
    EXPECT_EQ(views[0].viewType, 1);
    EXPECT_GT(still->effectVid(), 0);
    EXPECT_TRUE(editor->projectManager()->findStickerWithId(still->originVid()));

    ASSERT_EQ(editor->removeStaticImage(still), 0);
    const auto removed = tasks.Records<zerivo::nerbo::DeleteViewArgs>("DeleteView");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].viewId, still->effectVid());
    EXPECT_EQ(removed[0].viewType, 3);
    EXPECT_FALSE(editor->projectManager()->findStickerWithId(still->originVid()));
}

TEST_F(EditorOlderCallsTest, StillPictureCodes) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    // Without an engine: recorded, and the removal recorded before its -4.
    auto still = Still();
    EXPECT_EQ(editor->applyStaticImage(still), 0);
    EXPECT_TRUE(editor->projectManager()->findStickerWithId(still->originVid()));
    EXPECT_EQ(editor->removeStaticImage(still), -4);
    EXPECT_FALSE(editor->projectManager()->findStickerWithId(still->originVid()));

    // A zero display size takes the editor's.
    auto fitted = Still();
    fitted->setDisplaySize({0, 0});
    EXPECT_EQ(editor->applyStaticImage(fitted), 0);
    EXPECT_EQ(fitted->displaySize(), editor->curDisplaySize());

    // Bad input: -2, nothing recorded.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(ZanfoEffectStaticImage&)> spoil;
    };
    const std::vector<Case> cases = {
        {"display below a pixel",
         [](ZanfoEffectStaticImage& s) {
             s.setDisplaySize({0.5, 0});
         }},
        {"NaN position",
         [nan](ZanfoEffectStaticImage& s) {
             s.setPosition({nan, 0});
         }},
        {"NaN start", [nan](ZanfoEffectStaticImage& s) { s.setStartTime(nan); }},
        {"negative start", [](ZanfoEffectStaticImage& s) { s.setStartTime(-1); }},
        {"end before start", [](ZanfoEffectStaticImage& s) { s.setEndTime(0.1); }},
        {"infinite rotation",
         [](ZanfoEffectStaticImage& s) { s.setRotate(std::numeric_limits<double>::infinity()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = Still();
        c.spoil(*bad);
        EXPECT_EQ(editor->applyStaticImage(bad), -2);
        EXPECT_FALSE(editor->projectManager()->findStickerWithId(bad->originVid()));
    }
    EXPECT_EQ(editor->applyStaticImage(nullptr), -2);
    EXPECT_EQ(editor->removeStaticImage(nullptr), -2);

    // The engine's refusal (a missing file) is answered unrecorded.
    auto engine = Open(true);
    ASSERT_TRUE(engine);
    auto missing = Still();
    missing->setPath(media_->File("missing.png"));
    EXPECT_LT(engine->applyStaticImage(missing), 0);
    EXPECT_FALSE(engine->projectManager()->findStickerWithId(missing->originVid()));
}

// The older paint call is applyPaint with no lines: only that call reports, and the paint is
// recorded with an empty line list; no image is refused as there.
TEST_F(EditorOlderCallsTest, PaintWithoutLines) {
    auto editor = Open(false);
    ASSERT_TRUE(editor);
    auto paint = ZanfoEffectImage::initWithFile(media_->File("still.png"));
    paint->setDisplaySize({640, 360});
    paint->setFrame({{0, 0}, {640, 360}});
    paint->setStartTime(0);
    paint->setEndTime(2);
    const size_t reported = LastReporter()->Interfaces().size();
    EXPECT_EQ(editor->applyPaint(paint), 0);
    EXPECT_EQ(editor->applyPaint(nullptr), -2);
    const auto names = LastReporter()->Interfaces();
    ASSERT_EQ(names.size(), reported + 2);
    EXPECT_EQ(names[reported], "-[ZanfoEditor(Global) applyPaint:linesData:]");
    EXPECT_EQ(ProjectJq(*editor,
                        "[.Timeline.GlobalTracks[]|select(.Type==\"paint\")|"
                        "(.CanvasInfo.mSerPaths|length)]"),
              "[0]");
}

}  // namespace
}  // namespace editor_older_calls_test
