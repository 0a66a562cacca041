// Watermark and tail picture through the public editor on a 720x1280 project: the fractions and
// span the engine receives (counted on the editor's service), the record in the project file (jq),
// the replacement of an earlier watermark, and bad input (missing, truncated or non-picture
// files, frames that are not finite or empty, bad spans), which answers -2, records nothing and
// logs. The older frame calls: -4 when the engine is not prepared, the width frame.width / W.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/native/NerboEditorLimits.h"
#include "platform/image/RgbaImageFile.h"
#include "sdk/ZanfoSDKPath.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_watermark_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

// NaN compares false with every number, itself included, so a bounds check written as a rejecting
// comparison lets it through. The bad-input cases use it as a frame coordinate and as an end time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The media is made once for the suite and only read by the tests. Each test has its own project
// directory, and Open numbers the tasks inside it, so two editors opened in one test do not share
// a project file.
class EditorWatermarkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_watermark_media");
        ASSERT_TRUE(MakeClip(media_->File("clip.mp4"), {720, 1280, 1, 440}));
        // The picture is 2:1 at 200x100, a size that differs from most frames used below, so a
        // check can tell the picture's own pixels from the size of the frame it is placed in.
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=200x100 -frames:v 1 " +
                                    ShellQuote(media_->File("mark.png"))));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=200x100 -frames:v 1 " +
                                    ShellQuote(media_->File("mark.jpg"))));
        // The first half of the PNG keeps the signature and the header, which stand at the start,
        // while the pixel data breaks off. The file therefore looks like a picture until it is
        // decoded.
        const auto png = testkit::ReadFileBytes(media_->File("mark.png"));
        std::ofstream(media_->File("cut.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size() / 2));
        std::ofstream(media_->File("text.png")) << "not a picture\n";
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { Drain(); }

    // An editor on a new 720x1280 task; with an engine in export mode, prepared when `prepared`.
    std::shared_ptr<ZanfoEditor> Open(bool engine, bool prepared) {
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.width = 720;
        shape.height = 1280;
        shape.aStart = 0.0;
        shape.length = 1.0;
        shape.fade = 0;
        auto editor = OpenOneClipEditor(task, media_->File("clip.mp4"), shape, engine);
        // The checks in here are EXPECT because ASSERT needs a function returning void. A failure
        // is reported but the editor is still returned, so callers assert only the pointer.
        if (editor && engine && prepared) {
            EXPECT_EQ(editor->impl_prepare(), 0);
            EXPECT_TRUE(editor->checkServiceState());
        }
        return editor;
    }

    // The frame is in output pixels, origin first and then size. The times stay as initWithFile
    // leaves them; tests that depend on a span set it themselves.
    static std::shared_ptr<ZanfoEffectImage> Mark(const std::string& name, ZanfoRect frame) {
        auto image = ZanfoEffectImage::initWithFile(media_->File(name));
        image->setFrame(frame);
        return image;
    }

    // The `[]?` turns a missing track list into an empty result instead of a jq error, so a
    // project without global tracks gives "[]". The answer is compared as text, which makes the
    // order of the tracks count.
    static std::string GlobalTypes(const ZanfoEditor& editor) {
        return ProjectJq(editor, "[.Timeline.GlobalTracks[]?.Type]");
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"editor_watermark"};
    int tasks_ = 0;
};

TEST_F(EditorWatermarkTest, FractionsAndWholeTimelineReachThePreparedEngine) {
    auto editor = Open(true, true);
    ASSERT_TRUE(editor);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    // Opening and preparing the editor may already have reported interfaces. The count taken here
    // is the index of the next report, the one setWaterMark makes.
    const size_t reported = LastReporter()->Interfaces().size();

    auto first = Mark("mark.png", {{0, 0}, {100, 50}});
    ASSERT_EQ(editor->setWaterMark(first), 0);
    EXPECT_EQ(LastReporter()->Interfaces().at(reported), "-[ZanfoEditor(Exporter) setWaterMark:]");
    auto views = tasks.Records<zerivo::nerbo::ImageDataViewArgs>("AddImageViewWithData");
    ASSERT_EQ(views.size(), 1u);
    // x and y are the centre of the frame, not its corner: (0 + 100 / 2) / 720 = 0.0694 and (0 +
    // 50 / 2) / 1280 = 0.0195. The size is 100 / 720 = 0.1389 by 50 / 1280 = 0.0391.
    EXPECT_NEAR(views[0].x, 0.0694, 1e-4);
    EXPECT_NEAR(views[0].y, 0.0195, 1e-4);
    EXPECT_NEAR(views[0].width, 0.1389, 1e-4);
    EXPECT_NEAR(views[0].height, 0.0391, 1e-4);
    // The data size is that of the decoded picture, independent of the 100x50 frame it is shown
    // in.
    EXPECT_EQ(views[0].dataWidth, 200);
    EXPECT_EQ(views[0].dataHeight, 100);
    EXPECT_EQ(views[0].start, 0);
    EXPECT_EQ(views[0].duration, zerivo::nerbo::kNerboMaxTimeUs);  // the engine's "to the end"
    EXPECT_EQ(views[0].viewType, 1);
    EXPECT_GT(first->effectVid(), 0);
    // The call also writes back to the object it was given: the engine's view id and the output
    // size of the project.
    EXPECT_EQ(first->displaySize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(GlobalTypes(*editor), "[\"watermark\"]");

    // A second watermark (a JPEG) replaces the first: in the engine and in the project.
    auto second = Mark("mark.jpg", {{620, 1180}, {100, 100}});
    // This frame ends exactly on the output's far corner: 620 + 100 = 720 and 1180 + 100 = 1280.
    ASSERT_EQ(editor->setWaterMark(second), 0);
    EXPECT_NE(second->effectVid(), first->effectVid());
    const auto deleted = tasks.Records<zerivo::nerbo::DeleteViewArgs>("DeleteView");
    ASSERT_EQ(deleted.size(), 1u);
    // The first object keeps its view id after being replaced, which is how the deletion can be
    // matched to it.
    EXPECT_EQ(deleted[0].viewId, first->effectVid());
    EXPECT_EQ(GlobalTypes(*editor), "[\"watermark\"]");
    // The project holds the very object that was passed in; this compares pointers, not contents.
    EXPECT_EQ(editor->getEditorProject()->timeline()->watermark()->editorWatermark(), second);

    // The older frame call: the frame's own width over the output width, whatever the picture's
    // aspect (200x100 in a 100x100 frame), over the whole timeline.
    const int32_t id = editor->setWaterMark(media_->File("mark.png"), {{0, 0}, {100, 100}});
    // Success of this overload is a view id of zero or more, while the object overload answers 0
    // and leaves the id on the object.
    ASSERT_GE(id, 0);
    views = tasks.Records<zerivo::nerbo::ImageDataViewArgs>("AddImageViewWithData");
    // The recorder keeps the whole history of the service, so the third view is at index 2 after
    // the two object calls.
    ASSERT_EQ(views.size(), 3u);
    EXPECT_NEAR(views[2].width, 100.0 / 720, 1e-6);
    EXPECT_NEAR(views[2].height, 100.0 / 1280, 1e-6);
    EXPECT_EQ(views[2].duration, zerivo::nerbo::kNerboMaxTimeUs);
    EXPECT_EQ(editor->getEditorProject()->timeline()->watermark()->editorWatermark()->effectVid(),
              id);
}

TEST_F(EditorWatermarkTest, WithoutAPreparedEngineOnlyTheProjectChanges) {
    for (bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "engine, not prepared" : "no engine");
        auto editor = Open(engine, false);
        ASSERT_TRUE(editor);
        sticker_test::ServiceTasks tasks(editor->editorHandle());
        auto mark = Mark("mark.png", {{0, 0}, {100, 50}});
        // The object calls answer 0 here although no view was made: recording in the project does
        // not depend on the engine being ready.
        EXPECT_EQ(editor->setWaterMark(mark), 0);
        auto tail = Mark("mark.png", {{310, 590}, {100, 100}});
        tail->setEndTime(2.0);
        EXPECT_EQ(editor->setTailWaterMark(tail), 0);
        EXPECT_EQ(tasks.Count("AddImageViewWithData") + tasks.Count("SetTail"), 0u);
        EXPECT_EQ(GlobalTypes(*editor), "[\"watermark\",\"tail_watermark\"]");

        // The older calls need a prepared engine: -4, nothing recorded.
        EXPECT_EQ(editor->setWaterMark(media_->File("mark.png"), {{0, 0}, {10, 10}}), -4);
        // The picture and the span are good, so the -4 can only come from the state of the engine.
        EXPECT_EQ(editor->setTailWaterMark(platform::LoadRgbaImagePng(media_->File("mark.png")),
                                           {{0, 0}, {10, 10}}, 1.0f),
                  -4);
        // The refused older call has not displaced the watermark recorded above; it is still the
        // same object.
        EXPECT_EQ(editor->getEditorProject()->timeline()->watermark()->editorWatermark(), mark);
    }
}

TEST_F(EditorWatermarkTest, TailSpansItsLastSecondsInTheEngine) {
    auto editor = Open(true, true);
    ASSERT_TRUE(editor);
    sticker_test::ServiceTasks tasks(editor->editorHandle());
    auto tail = Mark("mark.png", {{310, 590}, {100, 100}});
    tail->setStartTime(0.0);
    tail->setEndTime(2.0);
    ASSERT_EQ(editor->setTailWaterMark(tail), 0);
    auto tails = tasks.Records<zerivo::nerbo::TailArgs>("SetTail");
    ASSERT_EQ(tails.size(), 1u);
    EXPECT_EQ(tails[0].path, media_->File("mark.png"));
    // The centre again: (310 + 50) / 720 and (590 + 50) / 1280 are both exactly one half.
    EXPECT_NEAR(tails[0].x, 0.5, 1e-6);
    EXPECT_NEAR(tails[0].y, 0.5, 1e-6);
    EXPECT_NEAR(tails[0].width, 100.0 / 720, 1e-6);
    EXPECT_NEAR(tails[0].height, 100.0 / 1280, 1e-6);
    // The span goes to the engine in microseconds: (2.0 - 0.0) seconds * 1000000.
    EXPECT_EQ(tails[0].duration, 2000000);
    EXPECT_EQ(GlobalTypes(*editor), "[\"tail_watermark\"]");

    // The older call writes the picture to the framework's tail file first.
    auto picture = platform::LoadRgbaImagePng(media_->File("mark.png"));
    ASSERT_TRUE(picture);
    // A tail file left by an earlier run would satisfy the checks below without anything being
    // written, so it is removed first.
    std::filesystem::remove(pemrik_tailWaterMarkPath());
    EXPECT_GE(editor->setTailWaterMark(picture, {{0, 0}, {200, 100}}, 1.5f), 0);
    tails = tasks.Records<zerivo::nerbo::TailArgs>("SetTail");
    ASSERT_EQ(tails.size(), 2u);
    EXPECT_EQ(tails[1].path, pemrik_tailWaterMarkPath());
    // 1.5 has an exact binary form, so the float argument gives 1500000 without a rounding error.
    EXPECT_EQ(tails[1].duration, 1500000);
    const auto written = platform::LoadRgbaImagePng(pemrik_tailWaterMarkPath());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width(), 200u);
    // A picture in memory has no path of its own, so the project refers to the file it was written
    // to.
    EXPECT_EQ(editor->getEditorProject()->timeline()->tailWatermark()->editorWatermark()->path(),
              pemrik_tailWaterMarkPath());
}

TEST_F(EditorWatermarkTest, BadInputAnswersMinusTwoAndRecordsNothing) {
    // The cases fill the members by position, so the order of the members here must match the rows
    // below.
    struct Case {
        const char* name;
        std::string file;  // in the media folder; "" for no path
        ZanfoRect frame;
        double start = 0, end = 1;
        bool nil = false;
        const char* logged;
    };
    const ZanfoRect good{{0, 0}, {100, 50}};
    // The sides of the huge frame are finite doubles, yet far above the largest float (about
    // 3.4e38). A test for finite values alone would accept it.
    const std::vector<Case> cases = {
        {"no image", "mark.png", good, 0, 1, true, "no image"},
        {"no path", "", good, 0, 1, false, "has no path"},
        {"missing file", "missing.png", good, 0, 1, false, "cannot be read"},
        {"truncated PNG", "cut.png", good, 0, 1, false, "does not decode"},
        {"text file", "text.png", good, 0, 1, false, "does not decode"},
        {"NaN frame", "mark.png", {{kNaN, 0}, {100, 50}}, 0, 1, false, "is refused"},
        {"empty frame", "mark.png", {{0, 0}, {0, 50}}, 0, 1, false, "is refused"},
        {"huge frame", "mark.png", {{0, 0}, {1e308, 1e308}}, 0, 1, false, "is refused"},
    };
    for (bool prepared : {false, true}) {
        auto editor = Open(true, prepared);
        ASSERT_TRUE(editor);
        sticker_test::ServiceTasks tasks(editor->editorHandle());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared" : ", not prepared"));
            std::shared_ptr<ZanfoEffectImage> image;
            if (!c.nil) {
                image = ZanfoEffectImage::initWithFile(c.file.empty() ? "" : media_->File(c.file));
                // An absent path is a different state from an empty string, so the path is cleared
                // explicitly after construction.
                if (c.file.empty()) image->setPath(std::nullopt);
                image->setFrame(c.frame);
                image->setStartTime(c.start);
                image->setEndTime(c.end);
            }
            // One capture spans both calls, so the expected text may come from either of them.
            testkit::UmbLogCapture log;
            EXPECT_EQ(editor->setWaterMark(image), -2);
            EXPECT_EQ(editor->setTailWaterMark(image), -2);
            EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(5);
            // The older call takes a path instead of an object, so the cases without an image or
            // without a path do not apply. Its engine check comes before its input check: the same
            // bad file gives -4 until the engine is prepared and -2 after.
            if (!c.nil && !c.file.empty()) {
                EXPECT_EQ(editor->setWaterMark(image->path().value_or(""), c.frame),
                          prepared ? -2 : -4);
            }
        }
        // Spans of the tail that cannot be a duration.
        for (double end : {-1.0, kNaN, 1e300}) {
            auto tail = Mark("mark.png", good);
            // A negative end, one without any order, and one too large: 1e300 seconds is far
            // beyond the roughly 9.2e12 seconds that a 64-bit count of microseconds can hold.
            tail->setEndTime(end);
            EXPECT_EQ(editor->setTailWaterMark(tail), -2) << end;
        }
        EXPECT_EQ(editor->setTailWaterMark(nullptr, good, 1.0f), prepared ? -2 : -4);
        EXPECT_EQ(editor->setTailWaterMark(platform::LoadRgbaImagePng(media_->File("mark.png")),
                                           good, std::numeric_limits<float>::quiet_NaN()),
                  prepared ? -2 : -4);
        // Every call on this editor was refused, so one look at the end covers all the cases. The
        // editor has a fresh task, hence the empty track list.
        EXPECT_EQ(tasks.Count("AddImageViewWithData") + tasks.Count("SetTail"), 0u);
        EXPECT_EQ(GlobalTypes(*editor), "[]");
    }
}

}  // namespace
}  // namespace editor_watermark_test
