// The editor service's time-effect tasks over real clips: the effect lists and the duration they
// give, the time mapping of seeks, rate effect ids and deletion, tempo options, refused input
// that changes nothing, failed updates that restore everything as it was, and the clip time that
// an export's progress carries under each effect.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/EditorTestTime.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// What RunTask gives for Repeat and Invert when the timeline holds more than one clip;
// TwoClipsRefuseRepeatAndInversion expects exactly this value.
constexpr int32_t kSeveralClips = -20011008;

// Flattens a track list to text so that one EXPECT_EQ compares it whole and prints the difference.
// Each track reads "[mid start-end: (type start-end sourceStart-sourceEnd param)]" with one
// parenthesis per part and times in microseconds. For example "(0 0-2000000 0-4000000 2.000000)"
// is a part of type 0 that shows 0 to 4 s of the source within the first 2 s. std::to_string
// prints mParam with six decimals, and the expected strings rely on that. An empty list gives an
// empty string.
std::string Describe(const std::vector<FileStreamTrack>& list) {
    std::string s;
    for (const FileStreamTrack& t : list) {
        s += "[" + std::to_string(t.mid) + " " + std::to_string(t.mStartTime) + "-" +
             std::to_string(t.mEndTime) + ":";
        for (const TimeEffect& p : t.mTimeEffectList) {
            s += " (" + std::to_string(p.mType) + " " + std::to_string(p.mStartTime) + "-" +
                 std::to_string(p.mEndTime) + " " + std::to_string(p.mStreamRelativelyStartPts) +
                 "-" + std::to_string(p.mStreamRelativelyEndPts) + " " + std::to_string(p.mParam) +
                 ")";
        }
        s += "]";
    }
    return s;
}

// The same idea for audio options: "{id type start-end param}" with nothing between entries. An
// end of -1 therefore shows as a double dash, as in "0--1".
std::string Describe(const AudioProcessOptionList& options) {
    std::string s;
    for (const AudioProcessOption& o : options) {
        s += "{" + std::to_string(o.mId) + " " + std::to_string(o.mType) + " " +
             std::to_string(o.mStartTime) + "-" + std::to_string(o.mEndTime) + " " +
             std::to_string(o.mParam) + "}";
    }
    return s;
}

// Each test gets its own core and service, while the encoded clip is shared by the suite. Effects
// are set through RunTask and read back through the service's getters.
class EditorTimeEffectServiceTest : public ::testing::Test {
  protected:
    // Encoding is slow, so one 10 s file serves all the tests; AddClip takes shorter ranges of it
    // when a test needs them.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=10 -f lavfi -i sine=f=440:d=10 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("a.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override { Start(); }
    void Start() {
        // Restart comes through here too: events left from an earlier run would otherwise end a
        // later wait for the end of an export at once.
        log_.Clear();
        log_.Attach(*core_);
        service_ = std::make_shared<EditorService>(core_.get(), 13);
        EditorServiceHooks hooks;
        // The hook reads the value at each call, so a test can turn failures on and off while the
        // service lives. It holds the fixture's address, so the service has to be stopped before
        // the fixture goes, which TearDown does.
        hooks.streamList = [this] { return failStreams_.load(); };
        service_->SetHooks(hooks);
        ASSERT_EQ(service_->CommonInit(), 0);
        EditorInitParams params;
        params.width = 320;
        params.height = 180;
        ASSERT_EQ(service_->RunTask("Init", params), 0);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }
    // Gives a table case a fresh service. The old service is stopped while its core still exists,
    // and only then is the core replaced. Effect ids begin at 1 again, which the cases that expect
    // a fixed id need.
    void Restart() {
        TearDown();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        Start();
    }
    // Appends the first `duration` microseconds of the shared file. `overlap` is how far the clip
    // reaches back over the one before it: two 5 s clips with a 1 s overlap make 9 s. A successful
    // task returns a positive stream id, the first clip's being 1.
    void AddClip(int64_t duration = 10 * kS, int64_t overlap = 0) {
        AddVideoArgs args{dir_->File("a.mp4"), 0, duration, {}, 320, 180};
        args.transition.type = 4;
        args.transition.overlapDuration = overlap;
        ASSERT_GT(service_->RunTask("AddVideo", args), 0);
    }
    // Everything a refused or failed task must leave as it was.
    std::string Snapshot() {
        service_->RunTask("Seek", int64_t(0));  // a queue round trip: the task before is done
        // Rate effects enter by their number only; their spans and factors show up through the
        // parts in the lists.
        return std::to_string(service_->TimeEffectType()) + " " +
               std::to_string(service_->TotalDuration()) + " " +
               Describe(service_->EffectVideoStreams()) + Describe(service_->EffectAudioStreams()) +
               Describe(service_->AudioOptions()) + " rates " +
               std::to_string(service_->RateEffects().size());
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    EditorEventLog log_;  // outlives the cores
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    // Zero lets stream list updates through; another value is the error that the hook hands to the
    // service.
    std::atomic<int32_t> failStreams_{0};
};
std::unique_ptr<testkit::TempDir> EditorTimeEffectServiceTest::dir_;

// Each row starts from one 10 s clip. Rate returns the new effect's id, so its rows expect 1,
// while Repeat and Invert return 0.
TEST_F(EditorTimeEffectServiceTest, EffectsGiveTheirListsDurationAndTimeMapping) {
    struct Case {
        const char* name;
        const char* task;
        std::any args;
        int32_t result;
        int32_t type;
        int64_t total;
        std::vector<std::pair<int64_t, int64_t>> mapping;  // user time, effect time
    };
    // Three plays of a 1 s stretch add 2 s, so 4 s moves to 6 s while 2.5 s stays in the first
    // play. At half speed, 3 s lies 1 s into the stretch and lands at 2 + 1 / 0.5 = 4 s. At double
    // speed it lands at 2.5 s, and 5 s, past the stretch, moves 1 s earlier. Inversion maps t to
    // 10 s - t. The largest int64 checks that the mapping stops at kTimeEffectLimit instead of
    // overflowing.
    const Case cases[] = {
        {"repeat 3x of [2 s, 3 s)",
         "Repeat",
         RepeatArgs{3, 2 * kS, kS, 0},
         0,
         2,
         12 * kS,
         {{2'500'000, 2'500'000}, {4 * kS, 6 * kS}, {kS, kS}}},
        {"half speed over [2 s, 4 s)",
         "Rate",
         RateArgs{0.5f, 2 * kS, 2 * kS, 0},
         1,
         1,
         12 * kS,
         {{3 * kS, 4 * kS}, {5 * kS, 7 * kS}, {kS, kS}}},
        {"double speed over [2 s, 4 s)",
         "Rate",
         RateArgs{2.0f, 2 * kS, 2 * kS, 0},
         1,
         1,
         9 * kS,
         {{3 * kS, 2'500'000},
          {5 * kS, 4 * kS},
          {std::numeric_limits<int64_t>::max(), kTimeEffectLimit}}},
        {"inversion", "Invert", std::any(), 0, 3, 10 * kS, {{3 * kS, 7 * kS}, {0, 10 * kS}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        AddClip();
        ASSERT_EQ(service_->RunTask(c.task, c.args), c.result);
        EXPECT_EQ(service_->TimeEffectType(), c.type);
        EXPECT_EQ(service_->TotalDuration(), c.total);
        const auto video = service_->EffectVideoStreams();
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].mEndTime, c.total);
        for (const auto& [user, effect] : c.mapping) {
            EXPECT_EQ(service_->MapToEffectTime(user), effect) << user;
        }
        // The main lists stay as they were.
        EXPECT_EQ(service_->MainVideoStreams()[0].mTimeEffectList.size(), 1u);
    }
}

// Double speed over the first 4 s splits the clip in two: source 0 to 4 s fills 0 to 2 s, and the
// untouched rest, type -1, moves from 4-10 s to 2-8 s.
TEST_F(EditorTimeEffectServiceTest, RateParts) {
    AddClip();
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    EXPECT_EQ(Describe(service_->EffectVideoStreams()),
              "[1 0-8000000: (0 0-2000000 0-4000000 2.000000) (-1 2000000-8000000 "
              "4000000-10000000 1.000000)]");
    // Picture and sound must be cut into the same parts, or they would drift apart after the
    // stretch.
    EXPECT_EQ(Describe(service_->EffectAudioStreams()), Describe(service_->EffectVideoStreams()));
    // The audio's rate part becomes a tempo option of the clip's stream.
    EXPECT_EQ(Describe(service_->AudioOptions()), "{1 8 0-2000000 2.000000}");
}

// Ids follow the order of requests while the list follows start times, so the effect added second,
// at 1 s, comes first.
TEST_F(EditorTimeEffectServiceTest, RateEffectsAreSortedAndDeletedById) {
    AddClip();
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 5 * kS, kS, 0}), 1);
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{0.5f, kS, kS, 0}), 2);
    auto rates = service_->RateEffects();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].id, 2u);  // the earlier start first
    EXPECT_EQ(rates[1].id, 1u);
    // The 1 s at double speed takes away 0.5 s and the 1 s at half speed adds 1 s: 10 - 0.5 + 1 =
    // 10.5 s.
    EXPECT_EQ(service_->TotalDuration(), 10'500'000);

    // An id no effect has changes nothing.
    const std::string before = Snapshot();
    // The cast matters: std::any matches on the exact type, and a bare literal would be an int.
    EXPECT_EQ(service_->RunTask("DeleteTimeEffect", uint32_t(99)), kEditorBadArgument);
    EXPECT_EQ(Snapshot(), before);

    ASSERT_EQ(service_->RunTask("DeleteTimeEffect", uint32_t(2)), 0);
    // Deleting the half speed takes back the second it added; the double speed stays in force.
    EXPECT_EQ(service_->TotalDuration(), 9'500'000);
    // Ids are not reused.
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{0.5f, kS, kS, 0}), 3);
    ASSERT_EQ(service_->RunTask("DeleteTimeEffect", uint32_t(3)), 0);
    ASSERT_EQ(service_->RunTask("DeleteTimeEffect", uint32_t(1)), 0);
    // Without effects the type stays rate over plain lists, and no tempo option is left.
    EXPECT_EQ(service_->TimeEffectType(), 1);
    EXPECT_EQ(service_->TotalDuration(), 10 * kS);
    EXPECT_EQ(Describe(service_->EffectVideoStreams()),
              "[1 0-10000000: (-1 0-10000000 0-10000000 1.000000)]");
    EXPECT_EQ(Describe(service_->AudioOptions()), "");
}

// An inversion sets the earlier rate aside without deleting it, which the last step of this test
// shows.
TEST_F(EditorTimeEffectServiceTest, InversionSilencesTheMainTrackAndResetsTempo) {
    AddClip();
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    // The effect audio list is empty; the clip's sound plays muted, forward.
    EXPECT_TRUE(service_->EffectAudioStreams().empty());
    EXPECT_EQ(Describe(service_->FullAudioStreams()),
              "[1 0-10000000: (-1 0-10000000 0-10000000 1.000000)]");
    const auto video = service_->EffectVideoStreams();
    ASSERT_EQ(video.size(), 1u);
    for (const TimeEffect& p : video[0].mTimeEffectList) {
        EXPECT_EQ(p.mType, TimeEffect::kTypeReverse);
    }
    // The rate's option (type 8) stays in the list with its factor back at 1, and the option of
    // type 5, running from 0 with an end of -1, is the mute.
    EXPECT_EQ(Describe(service_->AudioOptions()), "{1 8 0-2000000 1.000000}{1 5 0--1 1.000000}");
    // Another effect takes the mute away.
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 6 * kS, 2 * kS, 0}), 2);
    // Both rates are in force again. The new one covers 6 to 8 s of the clip; the first rate has
    // already saved 2 s, so it begins at 4 s and, at double speed, ends at 5 s.
    EXPECT_EQ(Describe(service_->AudioOptions()),
              "{1 8 0-2000000 2.000000}{1 8 4000000-5000000 2.000000}");
}

TEST_F(EditorTimeEffectServiceTest, TwoClipsRefuseRepeatAndInversion) {
    AddClip(5 * kS);
    AddClip(5 * kS, kS);
    // The first clip's 5 s shrink to 2 + 1 = 3 s. The second clip, with its 1 s overlap, then
    // starts at 2 s and ends at 7 s.
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    // The second clip starts at the first one's new end less its overlap.
    const auto video = service_->EffectVideoStreams();
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[1].mStartTime, 2 * kS);
    EXPECT_EQ(service_->TotalDuration(), 7 * kS);
    const std::string before = Snapshot();
    // The refusals come while a rate is in force, so the snapshot also shows that neither request
    // dropped it.
    EXPECT_EQ(service_->RunTask("Repeat", RepeatArgs{2, kS, kS, 0}), kSeveralClips);
    EXPECT_EQ(service_->RunTask("Invert"), kSeveralClips);
    EXPECT_EQ(Snapshot(), before);
}

// A rate is set first so that a refusal which cleared the effect in force would show in the
// snapshot.
TEST_F(EditorTimeEffectServiceTest, BadInputIsRefusedAndChangesNothing) {
    AddClip();
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    const std::string before = Snapshot();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        const char* task;
        std::any args;
    };
    // The large values aim at the arithmetic: 1 s at rate 1e-30 would last about 1e36 us, a start
    // of max - 10 plus 100 passes the int64 range, and 2^31 - 1 repeats of 2^45 us come to about
    // 2^76. The last two rows pass an argument of a type the task does not take.
    const Case cases[] = {
        {"rate 0", "Rate", RateArgs{0.0f, 0, kS, 0}},
        {"negative rate", "Rate", RateArgs{-2.0f, 0, kS, 0}},
        {"NaN rate", "Rate", RateArgs{nan, 0, kS, 0}},
        {"infinite rate", "Rate", RateArgs{inf, 0, kS, 0}},
        {"a rate that stretches past any time", "Rate", RateArgs{1e-30f, 0, kS, 0}},
        {"negative start", "Rate", RateArgs{2.0f, -1, kS, 0}},
        {"empty span", "Rate", RateArgs{2.0f, 0, 0, 0}},
        {"span end overflows", "Rate", RateArgs{2.0f, max - 10, 100, 0}},
        {"no repeat", "Repeat", RepeatArgs{0, 0, kS, 0}},
        {"negative repeat", "Repeat", RepeatArgs{-3, 0, kS, 0}},
        {"more repeats than parts can be held", "Repeat", RepeatArgs{kMaxRepeatTimes + 1, 0, 1, 0}},
        {"negative span", "Repeat", RepeatArgs{2, 0, -kS, 0}},
        {"repeated length overflows", "Repeat",
         RepeatArgs{std::numeric_limits<int32_t>::max(), 0, int64_t(1) << 45, 0}},
        {"wrong record", "Rate", std::string("2.0")},
        {"wrong record for a deletion", "DeleteTimeEffect", 1.5},
    };
    testkit::UmbLogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, an error line from the case before would satisfy the check below.
        capture.Clear();
        EXPECT_EQ(service_->RunTask(c.task, c.args), kEditorBadArgument);
        // Each refusal says why in an error line.
        bool logged = false;
        for (const auto& line : capture.Lines()) {
            logged =
                logged || (line.level == umb_logger::kLevelError && line.tag == "EditorService");
        }
        EXPECT_TRUE(logged);
        EXPECT_EQ(Snapshot(), before);
    }
    // The next effect takes the next id: refused requests took none.
    EXPECT_EQ(service_->RunTask("Rate", RateArgs{0.5f, 6 * kS, kS, 0}), 2);
}

// Stream list updates are made to fail through the hook, after the request itself has been
// accepted as valid. The export is prepared but not played, so the output path is only a
// placeholder.
TEST_F(EditorTimeEffectServiceTest, FailedUpdatesRestoreTheEffectInForce) {
    AddClip();
    ASSERT_EQ(service_->RunTask("SetVideoEncodeParam",
                                EncodeParams{30.0, 30, 1000, 23, 320, 180, 48000, 1, 1, 1}),
              0);
    ASSERT_EQ(service_->RunTask("SetOutputPath", dir_->File("unused.mp4")), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    const std::string before = Snapshot();
    // From here the hook reports -55, and RunTask is expected to return that same value.
    failStreams_ = -55;
    struct Case {
        const char* name;
        const char* task;
        std::any args;
    };
    const Case cases[] = {
        {"rate", "Rate", RateArgs{0.5f, 6 * kS, kS, 0}},
        {"repeat", "Repeat", RepeatArgs{3, 2 * kS, kS, 0}},
        {"inversion", "Invert", std::any()},
        {"deletion", "DeleteTimeEffect", uint32_t(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service_->RunTask(c.task, c.args), -55);
        // The snapshot is read with the failure lifted, so it shows what the failed task left
        // behind; the failure is set again for the next case.
        failStreams_ = 0;
        EXPECT_EQ(Snapshot(), before);
        failStreams_ = -55;
    }
    failStreams_ = 0;
    // The failed rate request's id stays taken.
    EXPECT_EQ(service_->RunTask("Rate", RateArgs{0.5f, 6 * kS, kS, 0}), 3);
}

// The rate covers 0 to 4 s, exactly up to where the second clip begins (5 s less the 1 s overlap).
// The second clip is therefore shifted but not sped up, and there is still a single tempo option.
TEST_F(EditorTimeEffectServiceTest, ClipsAddedUnderAnEffectFollowIt) {
    AddClip(5 * kS);
    ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, 4 * kS, 0}), 1);
    EXPECT_EQ(service_->TotalDuration(), 3 * kS);
    AddClip(5 * kS, kS);
    const auto video = service_->EffectVideoStreams();
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[1].mStartTime, 2 * kS);
    EXPECT_EQ(service_->TotalDuration(), 7 * kS);
    EXPECT_EQ(service_->EffectAudioStreams().size(), 2u);
    EXPECT_EQ(Describe(service_->AudioOptions()), "{1 8 0-2000000 2.000000}");
    // A longer second clip keeps its place after the sped-up first one.
    ASSERT_EQ(service_->RunTask("UpdateStream", UpdateStreamArgs{2, 0, 6 * kS}), 0);
    // The second clip still starts at 2 s, so 6 s of it end at 8 s.
    EXPECT_EQ(service_->TotalDuration(), 8 * kS);
    EXPECT_EQ(service_->EffectVideoStreams()[1].mEndTime, 8 * kS);
}

TEST_F(EditorTimeEffectServiceTest, ResetBringsThePlainTimelineBack) {
    AddClip();
    const std::string plain = Snapshot();
    struct Case {
        const char* name;
        const char* task;
        std::any args;
    };
    const Case cases[] = {
        {"rate", "Rate", RateArgs{2.0f, 0, 4 * kS, 0}},
        {"repeat", "Repeat", RepeatArgs{3, 2 * kS, kS, 0}},
        {"inversion", "Invert", std::any()},
    };
    // The cases share one service, each starting from the timeline that the reset before it
    // restored. A rate returns its id and the others 0, hence the check for a result of at least
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(service_->RunTask(c.task, c.args), 0);
        // Makes sure the effect changed something; otherwise the comparison after the reset would
        // prove nothing.
        ASSERT_NE(Snapshot(), plain);
        ASSERT_EQ(service_->RunTask("ResetEffect", int32_t(0)), 0);
        // No effect, no effect lists, no tempo or mute option, the clip's own duration.
        EXPECT_EQ(Snapshot(), plain);
        EXPECT_EQ(service_->MapToEffectTime(3 * kS), 3 * kS);
    }
}

// The second value of each progress of an export is the time within the clips laid end to end
// (less their overlaps) that the timeline time shows; at the end the clips' whole length, or 0
// after an inversion.
TEST_F(EditorTimeEffectServiceTest, ExportProgressCarriesTheClipTime) {
    struct Case {
        const char* name;
        std::function<void()> edit;
        int64_t total;
        std::vector<int64_t> pieces;  // starts of the stretches where `clip` changes its formula
        std::function<int64_t(int64_t)> clip;
    };
    // First case: 2 + 2 - 0.5 = 3.5 s of clips, less the 0.5 s saved by the rate, is 3 s; timeline
    // 1 s shows clip time 1.5 s. Its piece at 1.5 s keeps the same formula and marks where the
    // first clip ends. Second case: 1.25 s and 1.75 s both show clip time 0.75 s, in the second
    // and third plays, and 2.5 s shows 1.5 s. Third case: the clip time runs down from 2 s to 0.
    const Case cases[] = {
        {"double speed over the first second of two 2 s clips with a 0.5 s overlap",
         [&] {
             AddClip(2 * kS);
             AddClip(2 * kS, kS / 2);
             ASSERT_EQ(service_->RunTask("Rate", RateArgs{2.0f, 0, kS, 0}), 1);
         },
         3 * kS,
         {0, kS / 2, 3 * kS / 2},
         [](int64_t t) { return t < kS / 2 ? 2 * t : t + kS / 2; }},
        {"[0.5 s, 1 s) of a 2 s clip three times",
         [&] {
             AddClip(2 * kS);
             ASSERT_EQ(service_->RunTask("Repeat", RepeatArgs{3, kS / 2, kS / 2, 0}), 0);
         },
         3 * kS,
         {0, kS, 3 * kS / 2},
         [](int64_t t) { return t < kS           ? t
                                : t < 3 * kS / 2 ? t - kS / 2
                                                 : t - kS; }},
        {"a 2 s clip inverted",
         [&] {
             AddClip(2 * kS);
             ASSERT_EQ(service_->RunTask("Invert"), 0);
         },
         2 * kS,
         {0},
         [](int64_t t) { return std::max<int64_t>(0, 2 * kS - t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // ASSERT macros return only from the function they stand in, so the wrapper is what stops
        // the test when an edit fails.
        ASSERT_NO_FATAL_FAILURE(c.edit());
        ASSERT_EQ(service_->TotalDuration(), c.total);
        ASSERT_NO_FATAL_FAILURE(PrepareExport(
            *service_, EncodeParams{30.0, 30, 1'000'000, 23, 320, 180, 48000, 1, 1, 1},
            dir_->File("progress.mp4")));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(log_.WaitForEndOrError(std::chrono::seconds(90)));
        // The wait also ends on an error, so a finished wait alone does not mean that the export
        // succeeded.
        ASSERT_EQ(log_.Count(kEditorEventError), 0u);
        std::vector<size_t> perPiece(c.pieces.size(), 0);
        int64_t last = -1, lastClip = -1;
        size_t wrong = 0;
        for (const auto& e : log_.Events()) {
            if (e.event != kEditorEventProgress) continue;
            // A reversed part ends 2 us early, against rounding onto the next frame.
            if (std::abs(double(e.param2) - double(c.clip(e.param1))) > 2.0 && ++wrong == 1) {
                // Only the first mismatch is printed, to keep the output short; `wrong` counts
                // them all for the check after the loop.
                ADD_FAILURE() << "timeline " << e.param1 << " clip " << e.param2 << " instead of "
                              << c.clip(e.param1);
            }
            // Searches from the last piece back, so the first match is the latest start not after
            // this time: in the first case 1.2 s counts for the piece at 0.5 s. The decrement
            // inside the condition lets the unsigned index reach 0 without wrapping.
            for (size_t i = c.pieces.size(); i-- > 0;) {
                if (e.param1 >= c.pieces[i]) {
                    ++perPiece[i];
                    break;
                }
            }
            last = e.param1;
            lastClip = e.param2;
        }
        // A piece without any progress would leave its part of the formula untested.
        for (size_t i = 0; i < perPiece.size(); ++i) EXPECT_GT(perPiece[i], 0u) << c.pieces[i];
        EXPECT_EQ(wrong, 0u);
        // The last progress must carry the full duration exactly. Both values start at -1, so an
        // export without progress fails here.
        EXPECT_EQ(last, c.total);
        EXPECT_EQ(lastClip, c.clip(c.total));
    }
}

}  // namespace
}  // namespace editor_test
