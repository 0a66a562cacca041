// The editor's effects, time effects and frame animations on edits of one 3 s 160x90 clip (two for
// the engine's single-clip refusals): each operation's code, report and record (read back with jq
// from the saved project file) without an engine and with one made for export (nothing
// prepared); no record after an engine refusal; the action notifications, which reach only the
// editor whose native editor placed the action; and bad input, refused with -2, a log line and no
// write of the project file.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "engine/editor/EditorFilterTypes.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_effect_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;

// NaN compares false with any number, so a check such as start < 0 lets it through. The bad-input
// cases feed it in as a time, a rate, a repeat count and a blur radius to show that each of those
// is tested for it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// As an end time, infinity keeps the span in order (0 < infinity), so a check of start against end
// alone would accept it.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Seconds whose microseconds are beyond int64.
constexpr float kHuge = 1e30f;
// A span the engine refuses (longer than a day) that converts to microseconds.
constexpr float kPastADay = 100000.0f;
// The engine's answer to a time effect that needs a single clip.
constexpr int32_t kEngineSeveralClips = -20011008;

// The saved project's records, as jq prints them (compact).
constexpr const char* kTimeTracks =
    "[.Timeline.EffectTracks[]|select(.Type==\"time_effect\")|[.EffectType,.TimeParam,"
    ".TimelineIn,.TimelineOut]]";
// Reads the span alone, so the animated filter tests compare times and not the package path.
constexpr const char* kAnimationTracks =
    "[.Timeline.EffectTracks[]|select(.Type==\"animation_filter\")|[.TimelineIn,.TimelineOut]]";
// There is no select on the type here, so an effect of any kind left on the first main clip shows
// up in the result; "[]" means the clip has none.
constexpr const char* kClipEffects =
    "[.Timeline.VideoTracks[0].ClipList[0].Effects[]|[.Type,.In,.Out]]";
// TimelineOut is the action's start plus its duration: FadeIn(1, 1) is recorded as ["alpha",1,2].
constexpr const char* kClipActions =
    "[.Timeline.VideoTracks[0].ClipList[0].Actions[]|[.Type,.TimelineIn,.TimelineOut]]";
// A single number rather than a list, so its expected text has no brackets.
constexpr const char* kBackground = ".Config.BackgroundColor";

// An action of the base kind: no animation of its own.
class PlainAction : public ZanfoAction {
  public:
    // The copy is a fresh object and carries over no times, target or id from this one.
    std::shared_ptr<ZanfoAction> mutableCopy() const override {
        return std::make_shared<PlainAction>();
    }
};

// The second argument is a duration, while Blur and Running below take an end time. FadeIn(0.5f,
// 1.0f) therefore runs from 0.5 s to 1.5 s.
std::shared_ptr<ZanfoAlphaAction> FadeIn(float start, float duration) {
    auto action = std::make_shared<ZanfoAlphaAction>();
    action->setStartTime(start);
    action->setDuration(duration);
    action->setFromAlpha(0.0f);
    action->setToAlpha(1.0f);
    return action;
}

// Builds the effect without checking anything, so NaN, negative or reversed values reach the
// editor as given. The stream id picks the main clip the effect is recorded on, and the default
// radius is a usable one, which leaves the span or the stream as the single fault in the cases
// that don't pass a radius.
std::shared_ptr<ZanfoEffectBlurBackground> Blur(int32_t stream, float start, float end,
                                                float radius = 8.0f) {
    auto blur = std::make_shared<ZanfoEffectBlurBackground>();
    blur->setTargetStreamId(stream);
    blur->setStreamStartTime(start);
    blur->setStreamEndTime(end);
    blur->setBlurRadius(radius);
    return blur;
}

// The counterpart of Blur for the running display mode: no checks here, the stream id picks the
// clip, and the mode is the same in all the tests.
std::shared_ptr<ZanfoEffectRunningDisplayMode> Running(int32_t stream, float start, float end) {
    auto mode = std::make_shared<ZanfoEffectRunningDisplayMode>();
    mode->setTargetStreamId(stream);
    mode->setStreamStartTime(start);
    mode->setStreamEndTime(end);
    mode->setMode(2);
    return mode;
}

// Shares one clip and one effect package among the tests, since they are only read, and gives each
// test its own directory for the projects it edits. A test calls Open for an editor, then Stream
// or MainClip for the clip it wants to aim an effect or an action at.
class EditorEffectTest : public ::testing::Test {
  protected:
    // Runs once, before the first test. The main queue and the recording reporter are set up here
    // so that they are in place before any editor is opened, and media_ must exist before
    // Package() is called, because that dereferences it.
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_effect_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {160, 90, 3, 440}));
        ASSERT_TRUE(effect_package_test::WriteInvertingPackage(Package()));
    }
    // media_ is static, so without this reset the directory object would live on until the statics
    // are destroyed at program exit.
    static void TearDownTestSuite() { media_.reset(); }
    // Runs after the test body has released its local editors but before dir_ is destroyed, so
    // work they left queued is drained while the project directories still exist.
    void TearDown() override { Drain(); }

    // The path is valid between SetUpTestSuite, which writes the package there, and
    // TearDownTestSuite, which drops the directory object.
    static std::string Package() { return media_->File("invert"); }

    // An editor on a new task whose main track holds the clip once (0 s .. 3 s) or twice; with a
    // native editor (made for export) when `engine`.
    std::shared_ptr<ZanfoEditor> Open(bool engine, int clips = 1) {
        // The counter goes up before use, giving task1, task2 and so on. Two editors opened in one
        // test therefore work on separate project files, which the notification test depends on.
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        // Both clips start at 0 s of the source and run its full 3 s, so a two-clip project uses
        // the same footage twice.
        shape.aStart = 0.0;
        shape.bStart = 0.0;
        shape.length = 3.0;
        shape.fade = 0;
        const std::string clip = media_->File("a.mp4");
        // EXPECT rather than ASSERT, because the fatal form can't be used in a function that
        // returns a value. A failure here doesn't stop the test, so callers assert the returned
        // pointer themselves.
        EXPECT_TRUE(clips == 1 ? MakeOneClipProject(task, clip, shape)
                               : MakeTwoClipProject(task, clip, clip, shape));
        auto editor = ZanfoEditor::initWithPath(task, nullptr);
        EXPECT_TRUE(editor);
        // The null check is needed because the EXPECT above lets a failed open continue to this
        // line. A handle other than 0 is the proof that a native editor was made; the tests later
        // compare it with an action's placingEditor.
        if (editor && engine) {
            EXPECT_EQ(editor->startEditForExport(), 0);
            EXPECT_NE(editor->editorHandle(), 0);
        }
        return editor;
    }

    // The first main clip's stream id and public clip.
    static int32_t Stream(const ZanfoEditor& editor) {
        // Goes through the project model rather than the public clip. The list is indexed without
        // a check, so the project must have at least one main clip, as those made by Open do.
        return editor.projectManager()
            ->project()
            ->timeline()
            ->mainVideoTrack()
            ->clipList()[0]
            ->mediaId();
    }
    static std::shared_ptr<ZanfoClip> MainClip(const ZanfoEditor& editor) {
        // Hands out shared ownership, so a test can go on using the clip after it has let the
        // editor go, as the end of the notification test does.
        return editor.projectManager()->videoClips()[0];
    }

    // Sets the filter's own times and its stream times to the same seconds. A test that moves one
    // of them should consider the other: the update step in the first test moves both starts,
    // while the refusal test stretches the stream end alone.
    std::shared_ptr<ZanfoEffectFilter> AnimationFilter(float start, float end) const {
        auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(Package());
        filter->setStartTime(start);
        filter->setEndTime(end);
        filter->setStreamStartTime(start);
        filter->setStreamEndTime(end);
        return filter;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    // googletest builds a new fixture object for each test, so the directory is fresh and the
    // counter starts again at 0 every time.
    testkit::TempDir dir_{"editor_effect"};
    int tasks_ = 0;
};

// Without an engine each edit is recorded and answers 0; with one the engine takes it first and
// its ids reach the objects. The same steps, the same records.
TEST_F(EditorEffectTest, EachEditIsReportedAndRecordedWithAndWithoutAnEngine) {
    // Each round opens its own editor and builds its own effect objects, so ids handed out in one
    // round can't satisfy the checks of the other.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = Open(engine);
        ASSERT_TRUE(editor);
        auto reporter = LastReporter();
        const int32_t stream = Stream(*editor);
        // These four objects are captured by reference and reused from step to step: the update
        // and the removals must be given the same object that was applied, with whatever id the
        // editor stored on it.
        auto filter = AnimationFilter(1.0f, 2.0f);
        auto speed = MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, 0.0f, 1.0f);
        auto blur = Blur(stream, 0.0f, 1.0f);
        auto running = Running(stream, 0.0f, 1.0f);
        // One edit together with the interface name it must report and the jq query whose output
        // must equal the expected records straight after it.
        struct Step {
            const char* interface;
            std::function<int32_t(ZanfoEditor&)> call;
            const char* query;
            const char* records;
        };
        // The order matters, because the steps run on one project and each expects the state the
        // previous ones left. Removing the speed effect, for example, yields "[]" only because the
        // step before it left [[1,2,0,1]] and nothing else. A new step belongs after the removal
        // of whatever would disturb its query.
        const Step steps[] = {
            {"-[ZanfoEditor(Effect) applyAnimationFilter:]",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(filter); }, kAnimationTracks,
             "[[1,2]]"},
            {"-[ZanfoEditor(Effect) updateAnimationFilter:]",
             [&](ZanfoEditor& e) {
                 // Only the start moves, so the record must go from [1,2] to [0.5,2]. A second
                 // entry in the list would mean that the update had added a track instead of
                 // changing the recorded one.
                 filter->setStartTime(0.5f);
                 filter->setStreamStartTime(0.5f);
                 return e.updateAnimationFilter(filter);
             },
             kAnimationTracks, "[[0.5,2]]"},
            {"-[ZanfoEditor(Effect) removeAnimationFilter:]",
             [&](ZanfoEditor& e) { return e.removeAnimationFilter(filter); }, kAnimationTracks,
             "[]"},
            {"-[ZanfoEditor(Effect) applyTimeFilter:]",
             [&](ZanfoEditor& e) { return e.applyTimeFilter(speed); }, kTimeTracks, "[[1,2,0,1]]"},
            {"-[ZanfoEditor(Effect) removeTimeFilter:]",
             [&](ZanfoEditor& e) { return e.removeTimeFilter(speed); }, kTimeTracks, "[]"},
            {"-[ZanfoEditor(Effect) applyTimeFilter:]",
             [](ZanfoEditor& e) {
                 // A repeat count with a fraction is accepted and recorded unrounded. The text
                 // must read 2.7, although 2.7f widened to a double is about 2.70000005, so the
                 // count may not be printed at full double precision.
                 return e.applyTimeFilter(
                     MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRepeat, 2.7f, 1.0f, 2.0f));
             },
             kTimeTracks, "[[2,2.7,1,2]]"},
            // A reverse replaces the repeat (one such effect at a time).
            {"-[ZanfoEditor(Effect) applyTimeFilter:]",
             [](ZanfoEditor& e) {
                 // Start and end are both 0, and the record keeps them that way: a span that
                 // stands for the whole stream isn't expanded to 0..3 in the project.
                 return e.applyTimeFilter(
                     MakeTimeFilter(ZanfoEffectTimeFilter::kTypeInvert, 1.0f, 0.0f, 0.0f));
             },
             kTimeTracks, "[[3,1,0,0]]"},
            {"-[ZanfoEditor(Effect) removeTimeFilter]",
             [](ZanfoEditor& e) { return e.removeTimeFilter(); }, kTimeTracks, "[]"},
            {"-[ZanfoEditor(Global) setRenderBackgroundColor:]",
             [](ZanfoEditor& e) {
                 // Opaque red is 0xFFFF0000 with alpha in the top byte. Read as a signed 32-bit
                 // number that is -65536, the value expected in the project.
                 return e.setRenderBackgroundColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
             },
             kBackground, "-65536"},
            {"-[ZanfoEditor(Global) applyBlurBackgroundPlay:]",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(blur); }, kClipEffects,
             "[[\"blur_background\",0,1]]"},
            {"-[ZanfoEditor(Global) removeBlurBackgroundPlay:]",
             [&](ZanfoEditor& e) { return e.removeBlurBackgroundPlay(blur); }, kClipEffects, "[]"},
            {"-[ZanfoEditor(Deprecated) applyRunningDisplayMode:]",
             [&](ZanfoEditor& e) {
                 // This operation returns nothing, so the 0 below only satisfies the loop's check
                 // of the code. Its success is judged by the report and the record.
                 e.applyRunningDisplayMode(running);
                 return 0;
             },
             kClipEffects, "[[\"running_display_mode\",0,1]]"},
            {"-[ZanfoEditor(Deprecated) removeRunningDisplayMode:]",
             [&](ZanfoEditor& e) {
                 e.removeRunningDisplayMode(running);
                 return 0;
             },
             kClipEffects, "[]"},
        };
        // Taken before the steps run, so that events the reporter already holds aren't counted
        // among those of the steps.
        const size_t reportsBefore = reporter->Events(3000).size();
        // The report and the project are read straight after each call, so a wrong interface name
        // or record is pinned to the step that caused it instead of showing up at the end.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.interface);
            EXPECT_EQ(step.call(*editor), 0);
            EXPECT_EQ(reporter->Interfaces().back(), step.interface);
            EXPECT_EQ(ProjectJq(*editor, step.query), step.records);
        }
        // One report each; the time filter's names its type (the repeat is step 6).
        auto reports = reporter->Events(3000);
        // Fatal, because the next line indexes into the list and would read past its end if
        // reports were missing.
        ASSERT_EQ(reports.size(), reportsBefore + std::size(steps));
        // The index is zero-based, so + 5 is the sixth step, the repeat. The report calls its type
        // "1" while the project records it as 2: the two numberings differ and must not be merged.
        EXPECT_EQ(reports[reportsBefore + 5].params["type"], "1");
        if (engine) {
            // The engine's ids.
            EXPECT_GT(filter->effectVid(), 0);
            // For the speed and blur effects 0 is accepted as an id, while the animated filter's
            // must be above 0. All three are read after their effects were removed, so a removal
            // may not leave a negative id on the object.
            EXPECT_GE(speed->effectVid(), 0);
            EXPECT_GE(blur->effectVid(), 0);
        } else {
            // rate answers 0 without an engine: the speed effect's id.
            EXPECT_EQ(speed->effectVid(), 0);
            // 0 is also what an editor with an engine answers while no time effect is applied, so
            // this value alone doesn't tell the two situations apart.
            EXPECT_EQ(editor->getTimeFilter(), 0);
        }
    }
}

// Uses the edit's duration as the measure of what the engine really did, since the return code and
// the record would look the same if the span were misread.
TEST_F(EditorEffectTest, TimeFiltersReachTheEngineAndCoverTheStreamWhenEndIsStart) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->getTimeFilter(), 0);
    // End equal to start: the whole stream; the engine's speed effect is its id.
    auto speed = MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, 0.0f, 0.0f);
    // Fatal, because the duration checks below make sense only if the effect was taken.
    ASSERT_EQ(editor->applyTimeFilter(speed), 0);
    EXPECT_NE(editor->getTimeFilter(), 0);
    // 3 s at double speed last 1.5 s. Had the span 0..0 been taken literally as empty, the
    // duration would have stayed at 3 s.
    EXPECT_NEAR(editor->getDuration(), 1.5, 0.05);
    ASSERT_EQ(editor->removeTimeFilter(speed), 0);
    // The full length must come back, which shows that the engine dropped the effect and not just
    // the project record.
    EXPECT_NEAR(editor->getDuration(), 3.0, 0.05);
    // A repeat of [1 s, 2 s) three times adds 2 s.
    ASSERT_EQ(editor->applyTimeFilter(
                  MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRepeat, 3.0f, 1.0f, 2.0f)),
              0);
    // The original 3 s already contain one pass of the second from 1 to 2, so three passes add two
    // more: 3 + 2 * 1 = 5.
    EXPECT_NEAR(editor->getDuration(), 5.0, 0.05);
    // The form without an argument is needed here, because the one that takes a filter refuses
    // anything but a speed effect.
    ASSERT_EQ(editor->removeTimeFilter(), 0);
    EXPECT_NEAR(editor->getDuration(), 3.0, 0.05);
    EXPECT_EQ(editor->getTimeFilter(), 0);
    EXPECT_EQ(ProjectJq(*editor, kTimeTracks), "[]");
}

// Makes two good edits first and then a series of bad ones. The good ones give the update and
// removal cases something to aim at, and they would show any damage done by a refused call.
TEST_F(EditorEffectTest, AnEngineRefusalRecordsNothing) {
    auto editor = Open(true);
    ASSERT_TRUE(editor);
    const int32_t stream = Stream(*editor);
    auto filter = AnimationFilter(1.0f, 2.0f);
    ASSERT_EQ(editor->applyAnimationFilter(filter), 0);
    auto speed = MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, 0.0f, 1.0f);
    ASSERT_EQ(editor->applyTimeFilter(speed), 0);
    const std::string file = editor->projectManager()->projectFile();
    const std::string before = testkit::ReadFileText(file);
    // Created after the good edits, so it counts only writes made by the refused calls. It also
    // catches a file rewritten with identical text, which the comparison of contents at the end
    // can't see.
    ProjectWrites writes(editor->taskPath());
    // Fatal, because a watcher that failed to start could report no writes and let each case pass.
    ASSERT_TRUE(writes.ok());

    // The path is set but nothing exists there, so the editor's own check for a missing path is
    // passed and the engine is the one to refuse. That is why the code differs from the -2 of a
    // filter that has no path at all.
    auto missing = AnimationFilter(1.0f, 2.0f);
    missing->setPath(dir_.File("no_package"));
    // 100000 s is more than the 86400 s of a day but only 1e11 microseconds, well within int64.
    // The editor's span check therefore lets it through and the refusal comes from the engine.
    auto pastADay = AnimationFilter(0.0f, kPastADay);
    // A separate object with the recorded filter's values and id, so the update finds its track,
    // while the recorded filter itself stays untouched. Only the stream end is moved, which is
    // enough to be refused.
    auto stretched = ZanfoEffectFilter::initWithDictionary(filter->toDictionary().get());
    stretched->setEffectVid(filter->effectVid());
    stretched->setStreamEndTime(kPastADay);
    auto unknownSpeed = MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 2.0f, 0.0f, 1.0f);
    // The engine holds one time effect at this point, so an id 99 above it belongs to none.
    unknownSpeed->setEffectVid(speed->effectVid() + 99);
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    const Case cases[] = {
        {"animated filter without a package", [&] { return editor->applyAnimationFilter(missing); },
         zerivo::nerbo::kEditorPathMissing},
        {"animated filter longer than a day",
         [&] { return editor->applyAnimationFilter(pastADay); }, -2},
        {"animated filter updated past a day",
         [&] { return editor->updateAnimationFilter(stretched); }, -2},
        {"speed 20",
         [&] {
             // 20 is finite and positive, so it passes the editor's own check of the rate; the
             // limit it breaks is the engine's.
             return editor->applyTimeFilter(
                 MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRate, 20.0f, 0.0f, 1.0f));
         },
         -2},
        {"repeat past a day",
         [&] {
             // Here the span is just 1 s long, from 100000 s to 100001 s. It is its position, not
             // its length, that lies past a day.
             return editor->applyTimeFilter(MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRepeat, 2.0f,
                                                           kPastADay, kPastADay + 1));
         },
         -2},
        {"speed effect the engine does not hold",
         [&] { return editor->removeTimeFilter(unknownSpeed); }, -2},
        {"blur past a day",
         [&] { return editor->applyBlurBackgroundPlay(Blur(stream, 0.0f, kPastADay)); }, -2},
        {"running display past a day",
         [&] {
             // Nothing is returned by this call, so the -2 below is a filler to match the table.
             // The log line and the write count are the real checks for this case.
             editor->applyRunningDisplayMode(Running(stream, 0.0f, kPastADay));
             return -2;
         },
         -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, opened before the call, so a line logged by an earlier case
        // can't satisfy the check.
        testkit::UmbLogCapture log;
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(log.Contains("the engine refused")) << log.Tail(3);
        EXPECT_EQ(writes.Take(), 0);
    }
    EXPECT_EQ(testkit::ReadFileText(file), before);

    // The reverse and the repeat take a single clip.
    auto two = Open(true, 2);
    ASSERT_TRUE(two);
    // The engine's own code comes back here unchanged, whereas the refusals with -2 above don't
    // carry one. Callers can tell this reason apart, so it must not be folded into -2.
    EXPECT_EQ(two->applyTimeFilter(MakeTimeFilter(ZanfoEffectTimeFilter::kTypeInvert, 1, 0, 0)),
              kEngineSeveralClips);
    EXPECT_EQ(two->applyTimeFilter(MakeTimeFilter(ZanfoEffectTimeFilter::kTypeRepeat, 2, 0, 1)),
              kEngineSeveralClips);
    EXPECT_EQ(ProjectJq(*two, kTimeTracks), "[]");
}

TEST_F(EditorEffectTest, FrameAnimationsOnAClipAndAPaster) {
    // Without an engine nothing is added, listed or recorded; a recorded action is removed from
    // the project alone.
    auto offline = Open(false);
    ASSERT_TRUE(offline);
    auto clip = MainClip(*offline);
    auto fade = FadeIn(1.0f, 1.0f);
    // The clip and the action are both usable, so -4 stands for the lack of an engine. This
    // differs from effects and time effects, which are recorded and answer 0 in the same
    // situation.
    EXPECT_EQ(offline->add(clip, fade), -4);
    EXPECT_TRUE(clip->allActions().empty());
    EXPECT_EQ(offline->addFrameAnimation(fade), -4);
    EXPECT_EQ(ProjectJq(*offline, kClipActions), "[]");
    // Since adding through the editor records nothing here, the record is put straight into the
    // project. The target id and the stream flag lead it to the main clip, and 7 is an arbitrary
    // id.
    fade->setTargetID(Stream(*offline));
    fade->setIsStream(true);
    fade->setActionID(7);
    offline->projectManager()->addAction(fade);
    EXPECT_EQ(ProjectJq(*offline, kClipActions), "[[\"alpha\",1,2]]");
    EXPECT_EQ(offline->removeFrameAnimation(fade), 0);
    EXPECT_EQ(ProjectJq(*offline, kClipActions), "[]");

    auto editor = Open(true);
    ASSERT_TRUE(editor);
    auto reporter = LastReporter();
    // The variables now move on to the second editor. The clip has to be fetched again, because
    // the old one belongs to the offline project.
    clip = MainClip(*editor);
    fade = FadeIn(1.0f, 1.0f);
    // Starts from an id that can't be valid, so the check for 0 or more below proves that add
    // assigned one.
    fade->setActionID(-1);
    ASSERT_EQ(editor->add(clip, fade), 0);
    EXPECT_EQ(reporter->Interfaces().back(), "-[ZanfoEditor(Animation) add:withFrameAnimation:]");
    EXPECT_EQ(fade->targetID(), clip->streamId());
    EXPECT_TRUE(fade->isStream());
    EXPECT_GE(fade->actionID(), 0);
    // The handle stored here is what ties the action to its editor when its notifications arrive,
    // as the next test shows.
    EXPECT_EQ(fade->placingEditor(), editor->editorHandle());
    // Compares pointers, so the clip must list this very object and not a copy of it.
    EXPECT_EQ(clip->allActions(), std::vector<std::shared_ptr<ZanfoAction>>{fade});
    EXPECT_EQ(ProjectJq(*editor, kClipActions), "[[\"alpha\",1,2]]");

    // Kinds with no animation of their own: -1, not listed, not recorded.
    auto paster = std::make_shared<ZanfoEffectPaster>();
    const std::shared_ptr<ZanfoAction> none[] = {std::make_shared<PlainAction>(),
                                                 std::make_shared<ZanfoRotateAction>()};
    for (const auto& action : none) {
        // Each of the three ways in is tried with each action, because the object-based ones could
        // list the action before finding out that it yields no animation.
        EXPECT_EQ(editor->add(clip, action), -1);
        EXPECT_EQ(editor->add(paster, action), -1);
        EXPECT_EQ(editor->addFrameAnimation(action), -1);
    }
    EXPECT_EQ(clip->allActions().size(), 1u);
    EXPECT_TRUE(paster->actions().empty());
    EXPECT_EQ(ProjectJq(*editor, kClipActions), "[[\"alpha\",1,2]]");
    // A paster's animation is aimed at its effect id, not a stream, and listed once taken.
    auto onPaster = FadeIn(0.0f, 1.0f);
    // The paster has not been applied to the editor, and add still answers 0: the animation is
    // addressed by whatever effect id the paster holds.
    EXPECT_EQ(editor->add(paster, onPaster), 0);
    EXPECT_EQ(onPaster->targetID(), paster->effectVid());
    EXPECT_FALSE(onPaster->isStream());
    EXPECT_EQ(paster->actions(), std::vector<std::shared_ptr<ZanfoAction>>{onPaster});
    EXPECT_EQ(editor->remove(paster, onPaster), 0);
    EXPECT_TRUE(paster->actions().empty());
    // The clip's own fade is still the one record, so neither adding nor removing the paster's
    // animation touched the clip's actions.
    EXPECT_EQ(ProjectJq(*editor, kClipActions), "[[\"alpha\",1,2]]");

    // Left until last so that the fade was present throughout the refusals and the paster steps,
    // and any harm done to it would have been seen.
    ASSERT_EQ(editor->remove(clip, fade), 0);
    EXPECT_EQ(reporter->Interfaces().back(),
              "-[ZanfoEditor(Animation) remove:withFrameAnimation:]");
    EXPECT_TRUE(clip->allActions().empty());
    EXPECT_EQ(ProjectJq(*editor, kClipActions), "[]");
}

// Two editors open, each with a clip of stream id 1 animated by an action of engine id 1: the
// notifications of one editor's action reach that editor alone.
TEST_F(EditorEffectTest, ActionNotificationsReachOnlyThePlacingEditor) {
    auto first = Open(true);
    auto second = Open(true);
    ASSERT_TRUE(first && second);
    auto firstClip = MainClip(*first);
    auto secondClip = MainClip(*second);
    // The two fades have different starts, 1 s and 0.5 s, so their records [1,2] and [0.5,1.5]
    // show which project a query has read.
    auto firstFade = FadeIn(1.0f, 1.0f);
    auto secondFade = FadeIn(0.5f, 1.0f);
    ASSERT_EQ(first->add(firstClip, firstFade), 0);
    ASSERT_EQ(second->add(secondClip, secondFade), 0);
    // The case the check is for: the same node and the same engine id in both edits.
    ASSERT_EQ(firstClip->streamId(), secondClip->streamId());
    // Fatal, because with different ids a plain mismatch would keep the editors apart and the rest
    // of the test would prove nothing about the placing editor.
    ASSERT_EQ(firstFade->actionID(), secondFade->actionID());

    // The first clip stops its action: only the first editor removes it.
    firstClip->stopAction(firstFade);
    // No editor method was called: the record goes because the clip posts a notification that the
    // first editor acts on.
    EXPECT_EQ(ProjectJq(*first, kClipActions), "[]");
    EXPECT_EQ(ProjectJq(*second, kClipActions), "[[\"alpha\",0.5,1.5]]");
    // And runs it again: only the first editor adds it.
    firstClip->runAction(firstFade);
    // The record returns with the same span, so stopping the action must leave its times, its
    // target and its link to the editor in place.
    EXPECT_EQ(ProjectJq(*first, kClipActions), "[[\"alpha\",1,2]]");
    EXPECT_EQ(ProjectJq(*second, kClipActions), "[[\"alpha\",0.5,1.5]]");

    // An action that no editor placed, and objects that are no action, change nothing.
    const std::string firstFile = testkit::ReadFileText(first->projectManager()->projectFile());
    // Both files are read after the stop and the run above, since those changed the first one.
    const std::string secondFile = testkit::ReadFileText(second->projectManager()->projectFile());
    ProjectWrites firstWrites(first->taskPath());
    ProjectWrites secondWrites(second->taskPath());
    // Copies the target, the stream flag and the engine id of the recorded fade, so it matches in
    // all of them. What it lacks is a placing editor, and that alone must keep it out; a removal
    // matched by id would take the real fade's record.
    auto unplaced = FadeIn(0.0f, 1.0f);
    unplaced->setTargetID(firstClip->streamId());
    unplaced->setIsStream(true);
    unplaced->setActionID(firstFade->actionID());
    ZanfoPostActionNotification(kNotificationAddAction, unplaced);
    ZanfoPostActionNotification(kNotificationRemoveAction, unplaced);
    const auto& center = platform::NotificationCenter::Default();
    // An empty any, a value of another type, a shared pointer to the wrong class, and the right
    // pointer type holding null. The last one passes a type check, so it needs a null check of its
    // own.
    const std::any others[] = {std::any(), std::any(42), std::any(firstClip),
                               std::any(std::shared_ptr<ZanfoAction>())};
    for (const std::any& object : others) {
        center->Post(kNotificationAddAction, object);
        center->Post(kNotificationRemoveAction, object);
        // The handlers are also called directly, so they are tested with these objects even if the
        // centre's delivery were to filter them out.
        first->addAction(object);
        first->removeAction(object);
    }
    EXPECT_EQ(firstWrites.Take(), 0);
    EXPECT_EQ(secondWrites.Take(), 0);
    // Comparing inside EXPECT_TRUE keeps two whole project files out of the message if this fails.
    EXPECT_TRUE(testkit::ReadFileText(first->projectManager()->projectFile()) == firstFile);
    EXPECT_TRUE(testkit::ReadFileText(second->projectManager()->projectFile()) == secondFile);

    // Released, an editor hears nothing more.
    const int64_t handle = first->editorHandle();
    first.reset();
    // The clip outlives its editor and can still post. The action keeps the old handle, which no
    // longer matches a live listener, so the call must pass without effect.
    firstClip->stopAction(firstFade);
    EXPECT_EQ(firstFade->placingEditor(), handle);
    EXPECT_EQ(ProjectJq(*second, kClipActions), "[[\"alpha\",0.5,1.5]]");
}

// Bad input: -2 (nothing for the operations without a result), a log line, no write, with and
// without an engine.
TEST_F(EditorEffectTest, BadInputIsRefusedAndRecordsNothing) {
    // The same table runs in both modes, which shows that these refusals come from the editor's
    // own checks and don't need an engine to detect the fault.
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "with an engine" : "without an engine");
        auto editor = Open(engine);
        ASSERT_TRUE(editor);
        const int32_t stream = Stream(*editor);
        auto clip = MainClip(*editor);
        // A recorded animated filter, for the updates and removals that must find one.
        auto recorded = AnimationFilter(0.0f, 1.0f);
        // Applied before the snapshot is taken, so the file compared at the end already contains
        // this record and must still contain it unchanged.
        ASSERT_EQ(editor->applyAnimationFilter(recorded), 0);
        // Carries the recorded filter's id, so an update finds its track and the bad span is the
        // only thing left to refuse.
        const auto filterWith = [&](float start, float end) {
            auto filter = AnimationFilter(start, end);
            filter->setEffectVid(recorded->effectVid());
            return filter;
        };
        auto pathless = AnimationFilter(0.0f, 1.0f);
        // Clears the path altogether; in the refusal test above the path is set but leads nowhere.
        pathless->setPath(std::nullopt);
        // Usable in every respect but never applied, so the project has no track for it.
        auto unrecorded = AnimationFilter(0.0f, 1.0f);
        const auto action = [](float start, float duration) { return FadeIn(start, duration); };
        using Type = ZanfoEffectTimeFilter;
        const std::string file = editor->projectManager()->projectFile();
        const std::string before = testkit::ReadFileText(file);
        ProjectWrites writes(editor->taskPath());
        ASSERT_TRUE(writes.ok());

        // The text in logged tells the refusals apart. All cases give -2, so without it a case
        // could pass by being refused for the wrong reason.
        struct Case {
            const char* what;
            std::function<int32_t(ZanfoEditor&)> call;
            const char* logged;
        };
        // Adapts the operations that return nothing to the table. The wrapper always answers -2,
        // so for them the check of the code is empty and the log line and write count decide.
        const auto none = [](std::function<void(ZanfoEditor&)> call) {
            // The callable is moved into the returned lambda, which has to own it because the
            // parameter is gone once none returns.
            return [call = std::move(call)](ZanfoEditor& e) {
                call(e);
                return -2;
            };
        };
        // Each case has a single fault and leaves no state behind, so the order is free and new
        // cases can go anywhere.
        const Case cases[] = {
            {"no animated filter", [](ZanfoEditor& e) { return e.applyAnimationFilter(nullptr); },
             "no filter"},
            {"animated filter without a path",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(pathless); },
             "the filter has no path"},
            {"animated filter from NaN",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(AnimationFilter(kNaN, 1)); },
             "unusable span"},
            {"animated filter to infinity",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(AnimationFilter(0, kInf)); },
             "unusable span"},
            {"animated filter to huge seconds",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(AnimationFilter(0, kHuge)); },
             "unusable span"},
            {"animated filter from a negative time",
             [&](ZanfoEditor& e) { return e.applyAnimationFilter(AnimationFilter(-1, 1)); },
             "unusable span"},
            {"no animated filter to update",
             [](ZanfoEditor& e) { return e.updateAnimationFilter(nullptr); }, "no filter"},
            {"animated filter the project does not hold",
             [&](ZanfoEditor& e) { return e.updateAnimationFilter(unrecorded); },
             "no animated filter track"},
            {"animated filter updated to NaN",
             [&](ZanfoEditor& e) { return e.updateAnimationFilter(filterWith(0, kNaN)); },
             "unusable span"},
            {"no animated filter to remove",
             [](ZanfoEditor& e) { return e.removeAnimationFilter(nullptr); }, "no filter"},
            {"animated filter to remove the project does not hold",
             [&](ZanfoEditor& e) { return e.removeAnimationFilter(unrecorded); },
             "no animated filter track"},
            {"no time filter", [](ZanfoEditor& e) { return e.applyTimeFilter(nullptr); },
             "no time filter"},
            {"time filter of type 7",
             [](ZanfoEditor& e) { return e.applyTimeFilter(MakeTimeFilter(7, 2, 0, 1)); },
             "unknown type 7"},
            {"time filter from NaN",
             [](ZanfoEditor& e) {
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRate, 2, kNaN, 1));
             },
             "unusable span"},
            {"time filter to infinity",
             [](ZanfoEditor& e) {
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRate, 2, 0, kInf));
             },
             "unusable span"},
            {"time filter to huge seconds",
             [](ZanfoEditor& e) {
                 // 1e30 s would be 1e36 microseconds, while int64 ends near 9.2e18. The value is
                 // finite, so a check for infinity alone would let it reach the conversion and
                 // overflow.
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRepeat, 2, 0, kHuge));
             },
             "unusable span"},
            {"time filter from a negative time",
             [](ZanfoEditor& e) {
                 // The reverse accepts the span 0..0, so its times are looked at too, and a start
                 // before 0 is refused.
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeInvert, 1, -1, 1));
             },
             "unusable span"},
            {"speed NaN",
             [](ZanfoEditor& e) {
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRate, kNaN, 0, 1));
             },
             "unusable rate"},
            {"speed 0",
             [](ZanfoEditor& e) {
                 // Playing time is the span divided by the speed, so a speed of 0 has no finite
                 // result.
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRate, 0, 0, 1));
             },
             "unusable rate"},
            {"speed -2",
             [](ZanfoEditor& e) {
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRate, -2, 0, 1));
             },
             "unusable rate"},
            {"repeat 0.5 times",
             [](ZanfoEditor& e) {
                 // Less than one full pass is refused, while fractions above one, such as the 2.7
                 // of the first test, are accepted.
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRepeat, 0.5f, 0, 1));
             },
             "unusable repeat count"},
            {"repeat 3e9 times",
             [](ZanfoEditor& e) {
                 // Finite and positive, but above 2147483647, the largest value a signed 32-bit
                 // count can hold.
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRepeat, 3e9f, 0, 1));
             },
             "unusable repeat count"},
            {"repeat NaN times",
             [](ZanfoEditor& e) {
                 return e.applyTimeFilter(MakeTimeFilter(Type::kTypeRepeat, kNaN, 0, 1));
             },
             "unusable repeat count"},
            {"no time filter to remove", [](ZanfoEditor& e) { return e.removeTimeFilter(nullptr); },
             "no time filter"},
            {"a repeat removed alone",
             [](ZanfoEditor& e) {
                 // Refused for its type. A repeat or a reverse is taken off with
                 // removeTimeFilter() without an argument, as the duration test does.
                 return e.removeTimeFilter(MakeTimeFilter(Type::kTypeRepeat, 2, 0, 1));
             },
             "only a speed effect"},
            {"no colour", [](ZanfoEditor& e) { return e.setRenderBackgroundColor(std::nullopt); },
             "no colour"},
            {"no blur", [](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(nullptr); },
             "no effect"},
            {"blur of an unknown stream",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream + 77, 0, 1)); },
             "no main clip of stream"},
            {"blur radius NaN",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream, 0, 1, kNaN)); },
             "unusable radius"},
            {"blur radius -1",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream, 0, 1, -1)); },
             "unusable radius"},
            {"blur from NaN",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream, kNaN, 1)); },
             "unusable span"},
            {"blur to huge seconds",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream, 0, kHuge)); },
             "unusable span"},
            {"blur ending before it starts",
             [&](ZanfoEditor& e) { return e.applyBlurBackgroundPlay(Blur(stream, 2, 1)); },
             "unusable span"},
            {"no blur to remove",
             [](ZanfoEditor& e) { return e.removeBlurBackgroundPlay(nullptr); }, "no effect"},
            {"blur to remove of an unknown stream",
             [&](ZanfoEditor& e) { return e.removeBlurBackgroundPlay(Blur(stream + 77, 0, 1)); },
             "no main clip of stream"},
            {"no running display mode",
             none([](ZanfoEditor& e) { e.applyRunningDisplayMode(nullptr); }), "no effect"},
            {"running display mode of an unknown stream",
             none([&](ZanfoEditor& e) { e.applyRunningDisplayMode(Running(stream + 77, 0, 1)); }),
             "no main clip of stream"},
            {"running display mode to infinity",
             none([&](ZanfoEditor& e) { e.applyRunningDisplayMode(Running(stream, 0, kInf)); }),
             "unusable span"},
            {"no running display mode to remove",
             none([](ZanfoEditor& e) { e.removeRunningDisplayMode(nullptr); }), "no effect"},
            {"running display mode to remove of an unknown stream",
             none([&](ZanfoEditor& e) { e.removeRunningDisplayMode(Running(stream + 77, 0, 1)); }),
             "no main clip of stream"},
            {"no clip to animate",
             [&](ZanfoEditor& e) { return e.add(std::shared_ptr<ZanfoClip>(), action(0, 1)); },
             "no object"},
            {"no action for the clip", [&](ZanfoEditor& e) { return e.add(clip, nullptr); },
             "no action"},
            {"no paster to animate",
             [&](ZanfoEditor& e) {
                 // The null pointer is given a type so that it selects the paster's overload of
                 // add; a bare nullptr would fit the clip's overload just as well and not compile.
                 return e.add(std::shared_ptr<ZanfoEffectPasterBase>(), action(0, 1));
             },
             "no object"},
            {"no clip to stop",
             [&](ZanfoEditor& e) { return e.remove(std::shared_ptr<ZanfoClip>(), action(0, 1)); },
             "no object"},
            {"no action to stop", [&](ZanfoEditor& e) { return e.remove(clip, nullptr); },
             "no action"},
            {"no action to add", [](ZanfoEditor& e) { return e.addFrameAnimation(nullptr); },
             "no action"},
            {"no action to remove", [](ZanfoEditor& e) { return e.removeFrameAnimation(nullptr); },
             "no action"},
            {"animation from NaN", [&](ZanfoEditor& e) { return e.add(clip, action(kNaN, 1)); },
             "unusable times"},
            {"animation lasting huge seconds",
             [&](ZanfoEditor& e) { return e.add(clip, action(0, kHuge)); }, "unusable times"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            testkit::UmbLogCapture log;
            // The call must come after the capture is opened and before the log and the writes are
            // examined, so that both belong to this case.
            EXPECT_EQ(c.call(*editor), -2);
            EXPECT_TRUE(log.Contains(c.logged, "SDK_LINUX_GLOBAL")) << log.Tail(3);
            EXPECT_EQ(writes.Take(), 0);
        }
        // The refused animations must not have been listed on the clip either. The project file
        // can't show this, because the list is held by the clip object.
        EXPECT_TRUE(clip->allActions().empty());
        EXPECT_EQ(testkit::ReadFileText(file), before);
    }
}

}  // namespace
}  // namespace editor_effect_test
