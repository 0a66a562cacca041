/*
 * Tests what a looper does when a task runs past the block threshold: the report on stderr and as
 * a statistics event, the takeover by a further thread, and the cases where no thread is added. A
 * Blocker holds a looper thread at a gate until the test opens it, and WaitBlockedFor makes sure
 * the threshold has passed. The block is noticed only by a later call on the looper, a post or a
 * group cancel, so each test blocks first and then makes that call. The last test covers the
 * separate cost report, on a looper stepped by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/async/TaskDynamicThreadExecutor.h"
#include "engine/core/async/TaskLooper.h"
#include "engine/core/async/TaskTime.h"
#include "engine/core/tests/async_test_util.h"
#include "engine/core/tests/log_test_util.h"
#include "platform/ThreadName.h"
#include "testing/TestKit.h"

namespace avbase::async_task {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kShortThresholdMs = 60;

using testkit::Gate;
using testkit::WaitUntil;

// A task that records its thread's name and then waits at a gate. Destruction opens the gate and
// waits for the task to return, so the task never touches a destroyed blocker.
struct Blocker {
    Gate release;
    std::mutex mutex;
    std::string thread_name;
    std::shared_ptr<Task> task;
    std::atomic<bool> returned{false};

    ~Blocker() {
        release.Open();
        // A task that has not started has a runStart of 0 or less and is not waited for. The wait
        // is bounded by kWaitTimeout, so a stuck task cannot hang the test run for good.
        if (task) WaitUntil([&] { return returned.load() || task->runStart() <= 0; }, kWaitTimeout);
    }

    void PostTo(TaskLooper& looper, const std::string& name, const std::string& group) {
        task = looper.post(
            [this] {
                {
                    std::lock_guard lock(mutex);
                    thread_name = platform::CurrentThreadName();
                }
                // The name is stored and the mutex released before this wait, so ThreadName can be
                // called while the task is still blocked.
                release.Wait();
                returned = true;
            },
            {name, group});
    }
    // Waits until the task has been running for longer than `ms`.
    bool WaitBlockedFor(int64_t ms) {
        return WaitUntil(
            [&] {
                const int64_t start = task->runStart();
                // Without the start > 0 test, a task that has not begun would look as if it had
                // been running since time 0.
                return start > 0 && NowMs() - start > ms;
            },
            kWaitTimeout);
    }
    std::string ThreadName() {
        std::lock_guard lock(mutex);
        return thread_name;
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The default looper is process-wide, so this test file keeps it to one test.
TEST(AsyncBlockTest, BlockedTaskOnTheDefaultLooperIsReportedOnceAndASecondThreadTakesOver) {
    TaskLooper& looper = GetDefaultLooper();
    EXPECT_EQ(looper.name(), "BaseATsk-DEF");
    EXPECT_EQ(looper.blockThreshold(), 3000);
    // A low threshold lets the test provoke a block in a little over 60 ms, not 3 seconds. The
    // looper outlives the test, so the last line puts the default back.
    looper.setBlockThreshold(kShortThresholdMs);
    testkit::StatRecorder stats;

    // The looping thread's index; 1 in a fresh process (later ones count on from there).
    auto* pool = dynamic_cast<TaskDynamicThreadExecutor*>(&looper.executor());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->maxThreads(), 3u);
    // Read before anything is posted, this gives both expected thread names: with index 1 the
    // blocker runs on "BaseATsk-DEF1" and the next task on "BaseATsk-DEF2".
    const uint64_t index = pool->generation();

    Blocker blocker;
    const int64_t wall_before_us = ToWallClockUs(NowMs());
    blocker.PostTo(looper, "blocker", "block-test");
    ASSERT_TRUE(blocker.WaitBlockedFor(kShortThresholdMs));
    // Passing the threshold does not add a thread by itself; the count stays at 1 until the next
    // post.
    EXPECT_EQ(looper.executor().threadCount(), 1);

    ::testing::internal::CaptureStderr();
    std::mutex mutex;
    std::string second_thread;
    auto next = PostTask(
        [&] {
            std::lock_guard lock(mutex);
            second_thread = platform::CurrentThreadName();
        },
        {"next", "block-test"});
    ASSERT_TRUE(next);
    // The blocker's gate is still closed, so this task can finish only on another thread.
    ASSERT_TRUE(WaitUntil([&] { return next->state() == Task::kDone; }, kWaitTimeout))
        << "the new thread runs the task while the first is still blocked";
    auto third = PostTask([] {}, {"third", "block-test"});  // same block: no second report
    ASSERT_TRUE(WaitUntil([&] { return third->state() == Task::kDone; }, kWaitTimeout));
    const std::string err = ::testing::internal::GetCapturedStderr();

    // Captured after the third task was done, so a second report of the same block would have made
    // this count 2.
    EXPECT_EQ(Count(err, "BaseATsk-DEF looper block case task[block-test, blocker] runTime("), 1u)
        << err;
    EXPECT_EQ(blocker.ThreadName(), "BaseATsk-DEF" + std::to_string(index));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(second_thread, "BaseATsk-DEF" + std::to_string(index + 1));
    }
    // The blocked thread still counts, although it no longer takes tasks from the looper.
    EXPECT_EQ(looper.executor().threadCount(), 2);

    const auto events = stats.Events(20001);
    ASSERT_EQ(events.size(), 1u);
    const auto& f = events[0].fields;
    EXPECT_EQ(events[0].priority, umb_stat::StatPriority::kHigh);
    EXPECT_FALSE(events[0].aggregated);
    EXPECT_EQ(f.at("module"), "async_task");
    EXPECT_EQ(f.at("looper_name"), "BaseATsk-DEF");
    EXPECT_EQ(f.at("task_group"), "block-test");
    EXPECT_EQ(f.at("task_name"), "blocker");
    EXPECT_GT(std::stoll(f.at("cost_time")), kShortThresholdMs);
    // Both times come as wall-clock microseconds, converted from a millisecond clock, so the
    // comparisons below allow 50000 microseconds, or 50 ms, of slack.
    const int64_t planned_us = std::stoll(f.at("task_begin_time"));
    const int64_t begin_us = std::stoll(f.at("begin_time"));
    EXPECT_GE(planned_us, wall_before_us - 50000);  // wall-clock microseconds, give or take
    EXPECT_GE(begin_us, planned_us - 50000);
    EXPECT_LE(begin_us, ToWallClockUs(NowMs()));

    blocker.release.Open();
    EXPECT_TRUE(WaitUntil([&] { return looper.executor().threadCount() == 1; }, kWaitTimeout))
        << "the blocked thread ends once its task returns";
    // The next step of the looping thread joins the ended one.
    auto after = PostTask([] {}, {"after", "block-test"});
    EXPECT_TRUE(WaitUntil([&] { return after->state() == Task::kDone; }, kWaitTimeout));
    looper.setBlockThreshold(kDefaultBlockThresholdMs);
}

TEST(AsyncBlockTest, AtTheMaximumAFurtherBlockAddsNoThread) {
    // Kind 2 gives a pool of at most two threads, which the two blockers below use up.
    auto handle = CreateTaskLooper("Pool", 2, 0);
    TaskLooper& looper = *handle.looper;
    looper.setBlockThreshold(kShortThresholdMs);

    // The blockers are declared after the handle and so destroyed before it: their gates open
    // while the handle still holds the looper, even if an assertion ends the test early.
    Blocker first;
    first.PostTo(looper, "first", "g");
    ASSERT_TRUE(first.WaitBlockedFor(kShortThresholdMs));
    Blocker second;
    second.PostTo(looper, "second", "g");  // reports the first block; thread 2 runs it
    ASSERT_TRUE(second.WaitBlockedFor(kShortThresholdMs));
    EXPECT_EQ(second.ThreadName(), "Pool2");
    ASSERT_EQ(looper.executor().threadCount(), 2);

    ::testing::internal::CaptureStderr();
    std::atomic<bool> ran{false};
    // The check happens inside post on the calling thread, which is why the captured text is
    // complete as soon as post returns.
    auto waiting = looper.post([&] { ran = true; }, {"waiting", "g"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The report names the second task, since that one holds the thread now looping; the first
    // block was reported by the earlier post.
    EXPECT_EQ(Count(err, "Pool looper block case task[g, second]"), 1u) << err;
    EXPECT_EQ(Count(err, "current thread count(2) > max thread count(2)"), 1u) << err;
    EXPECT_EQ(Count(err, "looper force wakeup error!"), 1u) << err;
    EXPECT_EQ(looper.executor().threadCount(), 2);
    EXPECT_FALSE(ran);

    first.release.Open();
    second.release.Open();
    EXPECT_TRUE(WaitUntil([&] { return waiting->state() == Task::kDone; }, kWaitTimeout))
        << "the looper carries on once the blocked task returns";
    EXPECT_TRUE(ran);
}

TEST(AsyncBlockTest, GroupCancelDuringABlockReportsItButAddsNoThreadWhenNothingWaits) {
    auto handle = CreateTaskLooper("CancelPool", 3, 0);
    TaskLooper& looper = *handle.looper;
    looper.setBlockThreshold(kShortThresholdMs);
    Blocker blocker;
    blocker.PostTo(looper, "stuck", "doomed");
    ASSERT_TRUE(blocker.WaitBlockedFor(kShortThresholdMs));

    ::testing::internal::CaptureStderr();
    // The cancel call itself notices the block, but with no other task in the schedule a new
    // thread would have nothing to run.
    EXPECT_EQ(looper.cancel("doomed", 0), 0u);  // no wait, and still running: not cancelled yet
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "CancelPool looper block case task[doomed, stuck]"), 1u) << err;
    EXPECT_EQ(Count(err, "try add new thread"), 0u) << err;
    EXPECT_EQ(looper.executor().threadCount(), 1);
    EXPECT_EQ(blocker.task->state(), Task::kRunning);
    blocker.release.Open();
    // The request made above is remembered: the task ends as kCancelled, not kDone, although its
    // body ran to the end.
    EXPECT_TRUE(WaitUntil([&] { return blocker.task->state() == Task::kCancelled; }, kWaitTimeout))
        << "the run ends as asked";
}

TEST(AsyncBlockTest, CostReportAggregatesEachTasksDelayAndRunTimeWhenTurnedOn) {
    // Kind -1 starts no thread; tasks run inside runOnce on the test's own thread, so the events
    // are there when it returns.
    TaskLooper looper("Costly", -1, 0);
    looper.start();
    testkit::StatRecorder stats;
    looper.post([] {}, {"quiet", "g"});
    looper.runOnce();
    EXPECT_TRUE(stats.Events(20002).empty()) << "the cost report is off by default";

    // The period is given in minutes: 2 becomes the 120000 ms expected in period_ms below.
    looper.setCostReportPeriod(2);
    looper.post([] { std::this_thread::sleep_for(5ms); }, {"measured", "g"});
    looper.runOnce();
    const auto events = stats.Events(20002);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].aggregated);
    // The whole map is compared, so the times must not appear among the fields; they are metrics,
    // which leaves the identifying fields equal from run to run.
    EXPECT_EQ(events[0].fields, (std::map<std::string, std::string>{{"module", "async_task"},
                                                                    {"looper_name", "Costly"},
                                                                    {"task_group", "g"},
                                                                    {"task_name", "measured"}}));
    // The body sleeps for 5 ms, which sets the lower bound of the run time.
    EXPECT_GE(events[0].metrics.at("cost_time"), 5.0);
    EXPECT_GE(events[0].metrics.at("err_time"), 0.0);
    EXPECT_EQ(events[0].period_ms, 120000u);
    EXPECT_EQ(events[0].count_limit, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace avbase::async_task
