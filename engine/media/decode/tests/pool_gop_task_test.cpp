// Decode tasks of a track: forward runs merged, reversed parts cut at the key frames of a real
// file, seeks, reach tests and stepping through the tasks.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/media/decode/pool/DecodeGopTaskManager.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/tests/media_pool_test_util.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

using pool_test::kSec;

// One part of a track, given only by effect type and source span. The times are relative to the
// start of the track's used span, in microseconds; MakeTrack derives the part's id and its place
// on the timeline.
struct Part {
    int32_t type;
    int64_t rel_start;
    int64_t rel_end;
};

// Builds a track whose parts lie end to end on the timeline from 0, each as long as its source
// span, whatever its type. A gap between two parts therefore exists only in source time: {0, 1 s}
// and {1 s + 1, 3 s} still touch on the timeline.
FileStreamTrack MakeTrack(const std::string& path, int64_t abs_start,
                          const std::vector<Part>& parts) {
    FileStreamTrack track;
    int64_t end = 0;
    // The total length is summed first because Setup takes the timeline end before any part is
    // added.
    for (const Part& p : parts) end += p.rel_end - p.rel_start;
    track.Setup(path, 1, 0, end, abs_start, abs_start + 20 * kSec, 1);
    int64_t t = 0;
    int32_t id = 0;
    for (const Part& p : parts) {
        const int64_t len = p.rel_end - p.rel_start;
        // Ids follow list order from 0, so the part numbers in the expected tasks are also indexes
        // into the parts.
        track.mTimeEffectList.emplace_back(id++, p.type, t, t + len, p.rel_start, p.rel_end);
        t += len;
    }
    return track;
}

// Plans a track with a fresh manager, so no state passes from one call to the next. The tasks come
// back by value because the manager ends with the call.
std::vector<DecodeGopTask> Tasks(const FileStreamTrack& track, int32_t* rc = nullptr,
                                 int64_t pieceSpan = 0) {
    DecodeGopTaskManager manager;
    // The span has to be set before Init, which builds the tasks. The rows that leave it at 0
    // expect whole 2 s groups.
    manager.SetReversePieceSpan(pieceSpan);
    const int32_t r = manager.Init(track);
    if (rc) *rc = r;
    return manager.GetTasks();
}

bool Same(const DecodeGopTask& a, const DecodeGopTask& b) {
    return a.mForward == b.mForward && a.mStartPart == b.mStartPart && a.mEndPart == b.mEndPart &&
           a.mAbsStraemStartPts == b.mAbsStraemStartPts && a.mAbsStraemEndPts == b.mAbsStraemEndPts;
}

class GopTaskTest : public ::testing::Test {
  protected:
    // The clips are encoded once for the whole suite. In the first, 50 frames at 25 fps make a 2 s
    // group, and the minimum interval with scene cuts turned off keeps extra key frames out, so
    // the expected cuts fall exactly on even seconds.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        // 10 s at 25 fps, a key frame every 2 s; and a clip whose first frame is at 1 s.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=10 -c:v libx264 -g 50 "
                            "-keyint_min 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p " +
                            dir_->File("gop2s.mp4")));
        // The offset moves the first key frame to 1 s as well, so a part ending before that has no
        // key frame to start from.
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=3 -c:v libx264 -g 50 -bf 0 "
                            "-output_ts_offset 1 " +
                            dir_->File("late.mp4")));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string Clip() { return dir_->File("gop2s.mp4"); }

    // Set only between suite setup and teardown; Clip() and the tests dereference it without a
    // check.
    static std::unique_ptr<testkit::TempDir> dir_;
};
std::unique_ptr<testkit::TempDir> GopTaskTest::dir_;

TEST_F(GopTaskTest, BuildsTasksFromPartsTable) {
    const int32_t F = TimeEffect::kTypePlain;
    const int32_t R = TimeEffect::kTypeReverse;
    // Part times are relative while task times are absolute: with abs_start 2 s, a reversed part
    // 1..3 s becomes 3..5 s and is cut at the key frame at 4 s.
    struct Case {
        const char* name;
        int64_t abs_start;
        std::vector<Part> parts;
        std::vector<DecodeGopTask> tasks;
        // Pieces are counted from the group's start, so the remainder is decoded first: 6..8 s at
        // 800000 gives cuts at 6.8 and 7.6 s. A group up to an eighth longer than the span stays
        // whole: 1800000 * 9/8 = 2025000 covers 2 s, but 1700000 * 9/8 = 1912500 does not.
        int64_t piece_span = 0;
    };
    const Case cases[] = {
        {"touching forward parts merge",
         0,
         {{F, 0, 1 * kSec}, {TimeEffect::kTypeRate, 1 * kSec, 3 * kSec}},
         {{true, 0, 1, 0, 3 * kSec}}},
        {"a 1 us gap keeps two tasks",
         0,
         {{F, 0, 1 * kSec}, {F, 1 * kSec + 1, 3 * kSec}},
         {{true, 0, 0, 0, 1 * kSec}, {true, 1, 1, 1 * kSec + 1, 3 * kSec}}},
        {"ten reversed seconds give five groups, last first",
         0,
         {{R, 0, 10 * kSec}},
         {{false, 0, 0, 8 * kSec, 10 * kSec},
          {false, 0, 0, 6 * kSec, 8 * kSec},
          {false, 0, 0, 4 * kSec, 6 * kSec},
          {false, 0, 0, 2 * kSec, 4 * kSec},
          {false, 0, 0, 0, 2 * kSec}}},
        {"forward after reverse starts a task of its own",
         0,
         {{F, 0, 4 * kSec}, {R, 4 * kSec, 8 * kSec}, {F, 8 * kSec, 10 * kSec}},
         {{true, 0, 0, 0, 4 * kSec},
          {false, 1, 1, 6 * kSec, 8 * kSec},
          {false, 1, 1, 4 * kSec, 6 * kSec},
          {true, 2, 2, 8 * kSec, 10 * kSec}}},
        {"a reversed part inside one group is one task",
         0,
         {{R, 2100000, 3900000}},
         {{false, 0, 0, 2100000, 3900000}}},
        {"a reversed part ending just after a key frame reaches back a whole group",
         0,
         {{R, 1 * kSec, 4100000}},
         {{false, 0, 0, 2 * kSec, 4100000}, {false, 0, 0, 1 * kSec, 2 * kSec}}},
        {"an empty reversed part makes no task",
         0,
         {{F, 0, 1 * kSec}, {R, 1 * kSec, 1 * kSec}},
         {{true, 0, 0, 0, 1 * kSec}}},
        {"stream-relative times are shifted by the used span's start",
         2 * kSec,
         {{F, 0, 1 * kSec}, {R, 1 * kSec, 3 * kSec}},
         {{true, 0, 0, 2 * kSec, 3 * kSec},
          {false, 1, 1, 4 * kSec, 5 * kSec},
          {false, 1, 1, 3 * kSec, 4 * kSec}}},
        {"groups longer than the piece span are cut, last piece first, forward left whole",
         0,
         {{F, 0, 4 * kSec}, {R, 4 * kSec, 8 * kSec}},
         {{true, 0, 0, 0, 4 * kSec},
          {false, 1, 1, 7600000, 8 * kSec},
          {false, 1, 1, 6800000, 7600000},
          {false, 1, 1, 6 * kSec, 6800000},
          {false, 1, 1, 5600000, 6 * kSec},
          {false, 1, 1, 4800000, 5600000},
          {false, 1, 1, 4 * kSec, 4800000}},
         800000},
        {"pieces start whole spans after a part start inside a group",
         0,
         {{R, 2100000, 3900000}},
         {{false, 0, 0, 3300000, 3900000}, {false, 0, 0, 2100000, 3300000}},
         1200000},
        {"a group as long as the piece span stays whole",
         0,
         {{R, 4 * kSec, 6 * kSec}},
         {{false, 0, 0, 4 * kSec, 6 * kSec}},
         2 * kSec},
        {"a group less than an eighth longer than the piece span stays whole",
         0,
         {{R, 4 * kSec, 6 * kSec}},
         {{false, 0, 0, 4 * kSec, 6 * kSec}},
         1800000},
        {"a group more than an eighth longer is cut",
         0,
         {{R, 4 * kSec, 6 * kSec}},
         {{false, 0, 0, 5700000, 6 * kSec}, {false, 0, 0, 4 * kSec, 5700000}},
         1700000},
    };
    for (const Case& c : cases) {
        // Starts at a value other than the expected 0, so the check below passes only on a result
        // that Init gave.
        int32_t rc = -99;
        const auto tasks = Tasks(MakeTrack(Clip(), c.abs_start, c.parts), &rc, c.piece_span);
        EXPECT_EQ(rc, 0) << c.name;
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(tasks.size(), c.tasks.size()) << c.name;
        for (size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_TRUE(Same(tasks[i], c.tasks[i]))
                << c.name << " task " << i << ": " << tasks[i].mForward << " "
                << tasks[i].mStartPart << "-" << tasks[i].mEndPart << " "
                << tasks[i].mAbsStraemStartPts << ".." << tasks[i].mAbsStraemEndPts;
        }
    }
}

// A reversed part with no key frame before its end gets its own task instead of stretching a
// task of an earlier part (or of none).
TEST_F(GopTaskTest, ReversedPartWithoutEarlierKeyFrameGetsItsOwnTask) {
    const int32_t F = TimeEffect::kTypePlain;
    const int32_t R = TimeEffect::kTypeReverse;
    const auto alone = Tasks(MakeTrack(dir_->File("late.mp4"), 0, {{R, 0, 500000}}));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(Same(alone[0], {false, 0, 0, 0, 500000}));

    // The parts touch at 200000, so a reversed span wrongly added to the forward task would show
    // as one task ending at 500000.
    const auto after =
        Tasks(MakeTrack(dir_->File("late.mp4"), 0, {{F, 0, 200000}, {R, 200000, 500000}}));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(Same(after[0], {true, 0, 0, 0, 200000}));
    EXPECT_TRUE(Same(after[1], {false, 1, 1, 200000, 500000}));
}

TEST_F(GopTaskTest, UnreadableFileFailsTheReversedPlan) {
    testkit::UmbLogCapture log;
    int32_t rc = 0;
    const auto tasks = Tasks(
        MakeTrack(dir_->File("missing.mp4"), 0,
                  {{TimeEffect::kTypePlain, 0, kSec}, {TimeEffect::kTypeReverse, kSec, 2 * kSec}}),
        &rc);
    EXPECT_EQ(rc, kPoolErrorDecodeTask);
    // The forward part before the reversed one could be planned alone, but a failed Init leaves no
    // partial list.
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(log.Count("media_pool", "create decoder gop task failed"), 1u);
    // Forward parts need no key frames: the file is not opened.
    EXPECT_EQ(
        Tasks(MakeTrack(dir_->File("missing.mp4"), 0, {{TimeEffect::kTypePlain, 0, kSec}}), &rc)
            .size(),
        1u);
    // rc still held the error from the first plan, so 0 here comes from the second.
    EXPECT_EQ(rc, 0);
}

TEST_F(GopTaskTest, SeekReachAndStepping) {
    testkit::UmbLogCapture log;
    // One manager serves the whole test, and each step relies on the state left by the one before.
    // Its tasks are 0: forward 0..4 s, 1: reversed 6..8 s, 2: reversed 4..6 s, 3: forward 8..10 s.
    DecodeGopTaskManager m;
    ASSERT_EQ(m.Init(MakeTrack(Clip(), 0,
                               {{TimeEffect::kTypePlain, 0, 4 * kSec},
                                {TimeEffect::kTypeReverse, 4 * kSec, 8 * kSec},
                                {TimeEffect::kTypePlain, 8 * kSec, 10 * kSec}})),
              0);
    // After Init no task is current until a seek, and that state counts as neither reached nor
    // finished.
    EXPECT_EQ(m.GetCurrentIndex(), -1);
    EXPECT_FALSE(m.IsReached(0, 0));
    EXPECT_FALSE(m.IsFinished());

    int64_t start = 0;
    ASSERT_EQ(m.Seek(0, 1500000, &start), 0);
    // In a forward task the start is the requested time itself, not an earlier key frame.
    EXPECT_EQ(start, 1500000);
    EXPECT_EQ(m.GetPosition(), 1500000);
    EXPECT_TRUE(m.IsReached(0, 1500000));
    EXPECT_FALSE(m.IsReached(0, 1500001));
    EXPECT_FALSE(m.IsReached(1, 7 * kSec));  // the reversed part lies ahead
    m.UpdatePosition(1000000, false);        // forward: the position only grows
    EXPECT_EQ(m.GetPosition(), 1500000);
    m.UpdatePosition(2000000, false);
    EXPECT_TRUE(m.IsReached(0, 2000000));

    // Into a reversed group: decoding starts at the group's key frame.
    ASSERT_EQ(m.Seek(1, 7500000, &start), 0);
    EXPECT_EQ(start, 6 * kSec);
    EXPECT_EQ(m.GetCurrentIndex(), 1);
    // Both times lie in the current group, 6..8 s, and count as reached before any position
    // update.
    EXPECT_TRUE(m.IsReached(1, 7 * kSec));
    EXPECT_TRUE(m.IsReached(1, 6 * kSec));
    EXPECT_FALSE(m.IsReached(1, 5 * kSec));  // in a group decoded later
    EXPECT_TRUE(m.IsReached(0, 0));          // an earlier part
    m.UpdatePosition(6500000, false);        // backward: the position follows the packets
    m.UpdatePosition(6200000, false);
    EXPECT_EQ(m.GetPosition(), 6200000);

    // No task holds the time: -1, decoding from the time without a current task.
    ASSERT_EQ(m.Seek(2, 11 * kSec, &start), -1);
    EXPECT_EQ(start, 11 * kSec);
    EXPECT_EQ(m.GetCurrentIndex(), -1);
    EXPECT_EQ(m.MoveToTaskEnd(), -1);
    // Without a current task an ordinary update is ignored; passing true sets the position
    // regardless.
    m.UpdatePosition(3, false);
    EXPECT_EQ(m.GetPosition(), 11 * kSec);
    m.UpdatePosition(3, true);
    EXPECT_EQ(m.GetPosition(), 3);
    EXPECT_EQ(log.Count("media_pool", "Seek not found, part:2, pts:11000000"), 1u);

    ASSERT_EQ(m.Seek(2, 9 * kSec, &start), 0);
    EXPECT_TRUE(m.IsLastTask());
    EXPECT_EQ(m.MoveToTaskEnd(), 0);
    EXPECT_EQ(m.GetPosition(), 10 * kSec);
    EXPECT_EQ(m.NextTask(), -1);
    // The index stops at the task count, one past the last task. That tells a finished run from
    // the -1 of one not started, though neither has a current task.
    EXPECT_EQ(m.GetCurrentIndex(), 4);
    EXPECT_TRUE(m.IsFinished());
    EXPECT_TRUE(m.IsReached(0, 0));
    // Asking for the current task past the end is allowed and yields one whose start part is -1.
    EXPECT_EQ(m.GetCurrentTask().mStartPart, -1);
    EXPECT_EQ(log.Count("media_pool", "mCurrentTaskIndex 4 size 4"), 1u);

    m.Reset();
    EXPECT_TRUE(m.GetTasks().empty());
    // Reset returns to the state before any seek, not to the finished one.
    EXPECT_EQ(m.GetCurrentIndex(), -1);
}

}  // namespace
}  // namespace zerivo::nerbo
