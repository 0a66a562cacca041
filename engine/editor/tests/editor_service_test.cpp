// Editor service over real pools, render plugin and audio process plugin: the owned plugins
// and their order, the cycle as seen at the plugins (also with failing steps), the timeline
// placement of clips with overlaps, batches and refused input.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorCacheEstimate.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/TwoClipSources.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Drives an editor service purely through named tasks and checks answer codes, state, timeline and
// plugin records. A test calls Start, then InitService, adds clips and runs the cycle; hooks
// handed to Start let it force failures or log control steps. The media files are shared by the
// suite, while the core and the service belong to one test. Tests that loop over cases call
// TearDown themselves and put in a new core, so each case starts from a fresh service.
class EditorServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(editor_test::MakeTwoClipSources(*dir_));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Hooks go in before CommonInit and so before the Init task, whose render and audio process
    // steps they can replace. The function returns void because gtest's ASSERT macros need that.
    void Start(EditorServiceHooks hooks = {}) {
        service_ = std::make_shared<EditorService>(core_.get(), 13);
        service_->SetHooks(std::move(hooks));
        ASSERT_EQ(service_->CommonInit(), 0);
    }
    int32_t InitService() {
        EditorInitParams params;
        params.width = 640;
        params.height = 360;
        return service_->RunTask("Init", params);
    }
    // Start is the point within the source file, not on the timeline: the service places the clip
    // itself, after the previous one less the overlap. The answer is the new clip's id, counted
    // from 1.
    int32_t AddClip(const std::string& name, int64_t start, int64_t duration, int64_t overlap) {
        AddVideoArgs args;
        args.path = dir_->File(name);
        args.start = start;
        args.duration = duration;
        args.transition.type = 4;
        args.transition.overlapDuration = overlap;
        args.width = 640;
        args.height = 360;
        return service_->RunTask("AddVideo", args);
    }
    // Also called by hand at the end of looped cases. Stop and Release go unchecked because tests
    // leave the service in different states, some with a failed Prepare or Play.
    void TearDown() override {
        if (service_) {
            service_->RunTask("Stop");
            service_->RunTask("Release");
            // Must follow the tasks above: once it has run, RunTask answers kEditorTaskRefused.
            service_->CommonUninit();
        }
        core_->UnInit();
    }

    static std::vector<uint32_t> Ids(const std::vector<PluginRecord>& records) {
        std::vector<uint32_t> ids;
        for (const auto& r : records) ids.push_back(r.pluginId);
        return ids;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    // The service gets this core as a raw pointer. Declared before service_, it is destroyed after
    // it; code that replaces the core must drop the service first.
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorServiceTest::dir_;

// Records every control message the service posts: (plugin id, step).
struct ControlLog {
    // Guards steps. The fail fields are filled without it, which holds because that is done before
    // Start hands the hook to the service.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    uint32_t failPlugin = 0;
    uint32_t failStep = 0;
    uint32_t failPlugin2 = 0;  // fails the same step with -88
    // Runs as the beforeControl hook, where a non-zero answer counts as the plugin refusing the
    // step. With failStep at prepare, failPlugin the render plugin and failPlugin2 the audio pool,
    // they answer -77 and -88 and other plugins 0.
    int32_t Note(uint32_t plugin, uint32_t step) {
        std::lock_guard<std::mutex> lock(mutex);
        // Logged before the failure is decided, so refused steps show up in PluginsOf as well.
        steps.emplace_back(plugin, step);
        if (step != failStep) return 0;
        return plugin == failPlugin ? -77 : (plugin == failPlugin2 ? -88 : 0);
    }
    // Keeps posting order and repeats, so comparing the result with the record ids also proves
    // that each plugin was asked exactly once.
    std::vector<uint32_t> PluginsOf(uint32_t step) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> ids;
        for (const auto& s : steps)
            if (s.second == step) ids.push_back(s.first);
        return ids;
    }
};

TEST_F(EditorServiceTest, InitOwnsPluginsInOrderAndFailuresLeaveTheirMarks) {
    struct Case {
        const char* name;
        int32_t renderInit;
        int32_t create;
        int32_t result;
        size_t records;
        bool renderDriven;
    };
    const Case cases[] = {
        {"all succeed", 0, 0, 0, 4, true},
        {"render init fails", -9, 0, 0, 3, false},
        {"audio process create fails", 0, -31, -31, 4, true},
    };
    // The two failures differ: a failed render init is not reported, Init still answers 0 and the
    // render plugin's record is just absent (3 left). A failed audio process create is Init's
    // answer (-31), yet all 4 records stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorServiceHooks hooks;
        hooks.renderInit = [&] { return c.renderInit; };
        hooks.audioProcessCreate = [&] { return c.create; };
        Start(hooks);
        EXPECT_EQ(InitService(), c.result);
        const auto ids = Ids(service_->PluginRecords());
        ASSERT_EQ(ids.size(), c.records);
        EXPECT_EQ(ids[0], uint32_t(kVideoPoolId));
        EXPECT_EQ(ids[1], uint32_t(kAudioPoolId));
        // Without the render plugin the list closes up, so index 2 then holds the last plugin
        // instead.
        EXPECT_EQ(ids[2] == uint32_t(kRenderPluginId), c.renderDriven);
        EXPECT_GE(ids.back(), 9000u);
        TearDown();
        // The service goes before its core is replaced. The null pointer also makes the fixture's
        // closing TearDown skip the service after the last case.
        service_.reset();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
    }
}

TEST_F(EditorServiceTest, ClipsWithOverlapsCoverTheTimeline) {
    Start();
    ASSERT_EQ(InitService(), 0);
    struct Clip {
        int64_t duration, overlap, start, end;
    };
    // The first clip's overlap has no previous clip and is dropped.
    const Clip clips[] = {{5'000'000, 1'000'000, 0, 5'000'000},
                          {5'000'000, 1'000'000, 4'000'000, 9'000'000},
                          {3'000'000, 1'000'000, 8'000'000, 11'000'000}};
    int32_t expectedId = 1;
    // Each start is the previous end less the overlap: the second clip runs from 5 - 1 = 4 s to 9
    // s, the third from 9 - 1 = 8 s to 11 s. The total is therefore 11 s, not the 13 s of the
    // durations added up.
    for (const Clip& clip : clips) {
        EXPECT_EQ(AddClip("a.mp4", 0, clip.duration, clip.overlap), expectedId++);
    }
    const auto video = service_->MainVideoStreams();
    const auto audio = service_->MainAudioStreams();
    ASSERT_EQ(video.size(), 3u);
    ASSERT_EQ(audio.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video[i].mStartTime, clips[i].start);
        EXPECT_EQ(video[i].mEndTime, clips[i].end);
        EXPECT_EQ(audio[i].mStartTime, clips[i].start);
        ASSERT_EQ(video[i].mTimeEffectList.size(), 1u);
        EXPECT_EQ(video[i].mTimeEffectList[0].mStartTime, clips[i].start);
        EXPECT_EQ(video[i].mStreamKind, 1);
    }
    EXPECT_EQ(service_->TotalDuration(), 11'000'000);

    // An update keeps the clip's kind and shifts the later clips.
    UpdateStreamArgs update{2, 1'000'000, 4'000'000};
    // Clip 2 now lasts 4 s and keeps its 1 s overlap: it still starts at 4 s and ends at 8 s, so
    // clip 3 moves to 7 s and ends at 10 s.
    EXPECT_EQ(service_->RunTask("UpdateStream", update), 0);
    const auto updated = service_->MainVideoStreams();
    EXPECT_EQ(updated[1].mStreamKind, 1);
    EXPECT_EQ(updated[1].mEndTime, 8'000'000);
    EXPECT_EQ(updated[2].mStartTime, 7'000'000);
    EXPECT_EQ(service_->TotalDuration(), 10'000'000);
}

TEST_F(EditorServiceTest, RefusedInputChangesNothing) {
    Start();
    ASSERT_EQ(InitService(), 0);
    ASSERT_EQ(AddClip("a.mp4", 1'000'000, 5'000'000, 0), 1);
    const auto before = service_->MainVideoStreams();
    struct Case {
        const char* name;
        const char* task;
        std::any args;
        int32_t code;
    };
    // An empty any stands for a task without arguments. NaN has its own row because it compares
    // false with everything, so a plain "not above zero" comparison would let it through.
    const Case cases[] = {
        {"negative start", "AddVideo", AddVideoArgs{"x.mp4", -1, 5, {}, 0, 0}, kEditorBadArgument},
        {"zero duration", "AddVideo", AddVideoArgs{"x.mp4", 0, 0, {}, 0, 0}, kEditorBadArgument},
        {"empty path", "AddVideo", AddVideoArgs{"", 0, 5, {}, 0, 0}, kEditorBadArgument},
        {"unknown stream", "UpdateStream", UpdateStreamArgs{9, 0, 1'000'000}, kEditorUnknownStream},
        {"negative update", "UpdateStream", UpdateStreamArgs{1, -5, 1'000'000}, kEditorBadArgument},
        {"zero fps", "SetFps", 0.0, kEditorBadArgument},
        {"NaN fps", "SetFps", std::nan(""), kEditorBadArgument},
        {"fps beyond a 32-bit rate", "SetFps", 3e31, kEditorBadArgument},
        {"wrong argument type", "AddVideo", std::string("a.mp4"), kEditorBadArgument},
        {"unknown task", "NoSuchTask", {}, kEditorUnknownTask},
        {"play before prepare", "Play", {}, kEditorWrongState},
        {"pause before play", "Pause", {}, kEditorWrongState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service_->RunTask(c.task, c.args), c.code);
    }
    const auto after = service_->MainVideoStreams();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].mEndTime, before[0].mEndTime);
    // State 1 is initialised but not prepared, 2 prepared or paused, and 4 playing; the refused
    // play and pause must not move it.
    EXPECT_EQ(service_->State(), 1u);
}

TEST_F(EditorServiceTest, EmptyTimelineDoesNotPrepare) {
    Start();
    ASSERT_EQ(InitService(), 0);
    EXPECT_NE(service_->RunTask("Prepare"), 0);
    EXPECT_EQ(service_->State(), 1u);
}

TEST_F(EditorServiceTest, CycleOrderAtThePlugins) {
    // Shared with the hook by value, because TearDown still posts steps after the test body's
    // locals are gone.
    auto log = std::make_shared<ControlLog>();
    EditorServiceHooks hooks;
    hooks.beforeControl = [log](uint32_t p, uint32_t s) { return log->Note(p, s); };
    Start(hooks);
    ASSERT_EQ(InitService(), 0);
    ASSERT_EQ(AddClip("a.mp4", 1'000'000, 5'000'000, 0), 1);
    ASSERT_EQ(AddClip("b.mp4", 2'000'000, 5'000'000, 1'000'000), 2);
    // Taken before the cycle starts: prepare and play must follow this order, pause and stop its
    // exact reverse, which leaves the video pool for last.
    const auto order = Ids(service_->PluginRecords());
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    EXPECT_EQ(service_->State(), 2u);
    EXPECT_EQ(log->PluginsOf(kStepPrepare), order);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    EXPECT_EQ(service_->State(), 4u);
    EXPECT_EQ(log->PluginsOf(kStepPlay), order);
    ASSERT_EQ(service_->RunTask("Pause"), 0);
    EXPECT_EQ(service_->State(), 2u);
    ASSERT_EQ(service_->RunTask("Stop"), 0);
    EXPECT_EQ(service_->State(), 1u);
    const std::vector<uint32_t> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(log->PluginsOf(kStepPause), reversed);
    EXPECT_EQ(log->PluginsOf(kStepStop), reversed);
    for (const auto& r : service_->PluginRecords()) {
        // Requested and completed steps agreeing here means that Stop returned only after the
        // plugins had finished stopping.
        EXPECT_EQ(r.requestedStep, kStepStop);
        EXPECT_EQ(r.completedStep, kStepStop);
    }
}

TEST_F(EditorServiceTest, FailingStepsAnswerTheirFirstCode) {
    struct Case {
        const char* name;
        uint32_t failStep;
        int32_t streamList;
        int32_t prepare;
        int32_t play;
        uint32_t stateAfter;
        bool unprepareSent;
    };
    // A failed prepare gives the failing step's own code and falls back to state 1. A failed play
    // hides the plugin's -77 behind kEditorPlayFailed and stays prepared in state 2. The play
    // column counts only where prepare is 0.
    const Case cases[] = {
        {"stream list refused", 0, -41, -41, 0, 1, true},
        {"render prepare refused", kStepPrepare, 0, -77, 0, 1, true},
        {"render and audio pool prepare refused", kStepPrepare, 0, -88, 0, 1, true},
        {"render play refused", kStepPlay, 0, 0, kEditorPlayFailed, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<ControlLog>();
        log->failPlugin = kRenderPluginId;
        log->failStep = c.failStep;
        // The audio pool comes before the render plugin: its code is the first.
        if (std::string(c.name).find("audio pool") != std::string::npos) {
            // Both plugins now refuse prepare, and the expected -88 shows that the later -77 does
            // not overwrite it.
            log->failPlugin2 = kAudioPoolId;
        }
        EditorServiceHooks hooks;
        hooks.beforeControl = [log](uint32_t p, uint32_t s) { return log->Note(p, s); };
        hooks.streamList = [&] { return c.streamList; };
        Start(hooks);
        ASSERT_EQ(InitService(), 0);
        ASSERT_EQ(AddClip("a.mp4", 1'000'000, 5'000'000, 0), 1);
        const auto order = Ids(service_->PluginRecords());
        EXPECT_EQ(service_->RunTask("Prepare"), c.prepare);
        if (c.prepare == 0) {
            EXPECT_EQ(service_->RunTask("Play"), c.play);
        }
        EXPECT_EQ(service_->State(), c.stateAfter);
        // Unprepare goes to the whole list in record order, including plugins that refused the
        // prepare. Read before TearDown, whose own steps would otherwise reach the log.
        EXPECT_EQ(log->PluginsOf(kStepUnPrepare),
                  c.unprepareSent ? order : std::vector<uint32_t>{});
        TearDown();
        service_.reset();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
    }
}

// Times past the range reach the service only from callers below the function interface's
// bounds: sums saturate instead of wrapping (the test build halts on a UBSan report), and the
// clips stay in order on the timeline.
TEST_F(EditorServiceTest, HugeTimesSaturate) {
    Start();
    ASSERT_EQ(InitService(), 0);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Source start plus duration would be 2 * kMax - 1, far beyond 64 bits. On the timeline the
    // clip runs from 0 to exactly kMax, which still fits.
    ASSERT_EQ(AddClip("a.mp4", kMax - 1, kMax, 0), 1);
    ASSERT_EQ(AddClip("b.mp4", 0, kMax, kMax), 2);
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, kMax - 1, kMax}), 0);
    const auto tracks = service_->MainVideoStreams();
    ASSERT_EQ(tracks.size(), 2u);
    // A wrapped sum would show up as a negative start or as an end before its start.
    for (const auto& track : tracks) {
        EXPECT_LE(track.mStartTime, track.mEndTime) << track.mid;
        EXPECT_GE(track.mStartTime, 0) << track.mid;
    }
    EXPECT_EQ(tracks[0].mEndTime, kMax);
    EXPECT_GE(service_->TotalDuration(), 0);
}

TEST_F(EditorServiceTest, BatchOpensAndClosesOnce) {
    Start();
    ASSERT_EQ(InitService(), 0);
    EXPECT_EQ(service_->RunTask("BatchOperationReq", int32_t(1)), 0);
    // Batches do not nest: the second open is refused, and the first stays open until the single
    // close below.
    EXPECT_EQ(service_->RunTask("BatchOperationReq", int32_t(1)), kEditorWrongState);
    ASSERT_EQ(AddClip("a.mp4", 0, 2'000'000, 0), 1);
    EXPECT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{1, 0, 1'000'000}), 0);
    EXPECT_EQ(service_->RunTask("BatchOperationReq", int32_t(0)), 0);
    EXPECT_EQ(service_->RunTask("BatchOperationReq", int32_t(0)), kEditorWrongState);
    EXPECT_EQ(service_->TotalDuration(), 1'000'000);
}

TEST_F(EditorServiceTest, SeeksCloserThanATenthCollapse) {
    Start();
    ASSERT_EQ(InitService(), 0);
    ASSERT_EQ(AddClip("a.mp4", 0, 5'000'000, 0), 1);
    EXPECT_EQ(service_->RunTask("Seek", int64_t(1'000'000)), kEditorWrongState);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    struct Case {
        int64_t time;
        int32_t result;
        int64_t playTime;  // after the seek
    };
    const Case cases[] = {
        {-1, kEditorBadArgument, 0},
        {1'950'000, 0, 1'950'000},
        {2'000'000, 0, 1'950'000},
        {1'900'000, 0, 1'950'000},
        {0, 0, 0},
        {0, 0, 0},
        {2'100'000, 0, 2'100'000},
        {2'000'000, 0, 2'000'000},
    };
    // The rows build on each other. A seek less than 100 ms from the last one that took effect
    // answers 0 but does not move: 1.9 s is measured from 1.95 s, not from the dropped 2.0 s.
    // Exactly 100 ms goes through, as from 2.1 s to 2.0 s, and so does 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(service_->RunTask("Seek", c.time), c.result);
        EXPECT_EQ(service_->PlayTime(), c.playTime);
    }
}

TEST_F(EditorServiceTest, TasksOfAStoppedQueueAreRefused) {
    Start();
    ASSERT_EQ(InitService(), 0);
    service_->RunTask("Release");
    service_->CommonUninit();
    EXPECT_EQ(service_->RunTask("Prepare"), kEditorTaskRefused);
    EXPECT_EQ(service_->RunTask("AddVideo", AddVideoArgs{dir_->File("a.mp4"), 0, 1, {}, 0, 0}),
              kEditorTaskRefused);
    // Already released above, so TearDown must not find it again.
    service_.reset();
}

TEST_F(EditorServiceTest, CacheEstimateOfAFile) {
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=d=1 -c:a aac " +
                                testkit::ShellQuote(dir_->File("audio.m4a"))));
    // 9 s at 30 fps make 270 pictures, enough for one full group of 250.
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=s=3840x2160:r=30:d=9 -c:v libx264 -preset "
                        "ultrafast -g 250 -pix_fmt yuv420p " +
                        testkit::ShellQuote(dir_->File("uhd.mp4"))));
    struct Case {
        const char* name;
        int64_t expected;  // 0: any negative code
    };
    const Case cases[] = {
        // Groups of 30 pictures at 640x360.
        {"a.mp4", int64_t(30 * 3 + 75) * 640 * 360 / 2},
        // Groups of up to 250 pictures at 2160p: more than 32 bits hold.
        {"uhd.mp4", int64_t(250 * 3 + 75) * 3840 * 2160 / 2},
        {"audio.m4a", 0},
        {"missing.mp4", 0},
    };
    // The estimate is three times the group length plus 75, times half the picture area. For a.mp4
    // that is 165 * 640 * 360 / 2 = 19,008,000; for uhd.mp4 it is 3,421,440,000, above the signed
    // 32-bit limit, and the product before halving exceeds the unsigned one too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t estimate = EstimateCacheSize(dir_->File(c.name));
        if (c.expected == 0) {
            EXPECT_LT(estimate, 0);
        } else {
            EXPECT_EQ(estimate, c.expected);
        }
    }
}

}  // namespace
}  // namespace editor_test
