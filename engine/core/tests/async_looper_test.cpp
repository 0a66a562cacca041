/*
 * Tests the looper's scheduling, cancelling and threading for each kind passed at creation: -1 is
 * stepped by hand with runOnce, 0 runs tasks inside post, 1 has a single thread and 3 a pool with
 * numbered threads. The manual kind makes order and waiting times checkable without threads. The
 * threaded tests use gates to know that a body is running, and wait for a final task state before
 * they read results. One test drives the thread executor directly with its own step function, and
 * the last checks the conversion to wall-clock time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/async/TaskDynamicThreadExecutor.h"
#include "engine/core/async/TaskLooper.h"
#include "engine/core/async/TaskTime.h"
#include "engine/core/tests/async_test_util.h"
#include "platform/ThreadName.h"
#include "testing/TestKit.h"

namespace avbase::async_task {
namespace {

using namespace std::chrono_literals;

using testkit::Gate;
using testkit::WaitUntil;

// Thread-safe record of what ran.
class Journal {
  public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so a test can compare it while tasks go on adding
    // entries.
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Entries takes the mutex, which is not recursive, so this must not be called with mutex_
    // held.
    size_t Size() const { return Entries().size(); }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(AsyncLooperTest, ManualLooperRunsDueTasksOldestFirst) {
    TaskLooper looper("manual", -1, 0);
    EXPECT_EQ(looper.post([] {}, {}), nullptr) << "posts before start are refused";
    EXPECT_EQ(looper.cancel("g", 0), 0u);
    ASSERT_TRUE(looper.start());
    EXPECT_FALSE(looper.start());
    EXPECT_EQ(looper.executor().type(), TaskExecutor::kTypeManual);
    EXPECT_EQ(looper.executor().threadCount(), -1);

    Journal journal;
    auto later = looper.postDelayed([&] { journal.Add("later"); }, 60000, {"later", "g"});
    auto a = looper.post([&] { journal.Add("a"); }, {"a", "g"});
    auto b = looper.post([&] { journal.Add("b"); }, {"b", "g"});
    // A negative delay counts as due now and gives no precedence: this task still runs after a and
    // b, which were posted before it.
    auto past = looper.postDelayed([&] { journal.Add("negative delay"); }, -50, {"n", "g"});
    // A count of 0 still gives one run, after which the task is kDone.
    auto once = looper.postRepeating([&] { journal.Add("count 0"); }, 0, 0, false, {"c", "g"});
    ASSERT_TRUE(later && a && b && past && once);
    // The post refused before the start used up no id, so the five accepted tasks have ids 1 to 5.
    EXPECT_EQ(later->id(), 1u);
    EXPECT_EQ(once->id(), 5u);
    EXPECT_EQ(later->tag().name, "later");
    EXPECT_EQ(later->tag().group, "g");

    // Tasks due at the same time run in post order; each step runs one task and answers the
    // wait until the next one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(looper.runOnce(), 0);
    const int64_t wait = looper.runOnce();  // only the delayed task is left, not due
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a", "b", "negative delay", "count 0"}));
    EXPECT_EQ(once->state(), Task::kDone);
    EXPECT_EQ(a->state(), Task::kDone);
    EXPECT_GT(wait, 50000);
    EXPECT_LE(wait, 60000);
    EXPECT_EQ(later->state(), Task::kNew);

    // Only the delayed task counts; the four finished ones share its group but can no longer be
    // cancelled.
    EXPECT_EQ(looper.cancel("g", 0), 1u);
    EXPECT_EQ(later->state(), Task::kCancelled);
    EXPECT_EQ(looper.cancel("g", 0), 0u) << "a cancelled task counts once";
    // -1 means that nothing is scheduled, unlike 0, which means that a task is due now.
    EXPECT_EQ(looper.runOnce(), -1) << "the cancelled task leaves the schedule";
    EXPECT_EQ(journal.Size(), 4u);
}

TEST(AsyncLooperTest, SynchronousLooperRunsOnThePostingThreadAndCannotWait) {
    TaskLooper looper("sync", 0, 0);
    ASSERT_TRUE(looper.start());
    EXPECT_EQ(looper.executor().threadCount(), 0);
    std::thread::id ran_on;
    auto task = looper.post([&] { ran_on = std::this_thread::get_id(); }, {"t", "g"});
    ASSERT_TRUE(task);
    // A plain variable is enough, because the body has finished on this thread before post
    // returns.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(task->state(), Task::kDone);
    EXPECT_EQ(looper.postDelayed([] {}, 10, {}), nullptr);
    // Refused even with the immediate first run asked for, since the later runs would need a wait
    // of 10 ms.
    EXPECT_EQ(looper.postRepeating([] {}, 10, 3, true, {}), nullptr);
}

TEST(AsyncLooperTest, RepeatingTaskRunsCountTimesIntervalApartFromEachRunsEnd) {
    auto handle = CreateTaskLooper("repeat", 1, 0);
    ASSERT_TRUE(handle.looper && handle.looper->started());
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> runs;  // start, end
    constexpr int64_t kInterval = 30;
    const int64_t posted = NowMs();
    auto task = handle.looper->postRepeating(
        [&] {
            const int64_t start = NowMs();
            std::this_thread::sleep_for(5ms);  // gives each run a length
            std::lock_guard lock(mutex);
            // The end time is taken as the last act of the body, so it lies as close as possible
            // to the end the looper measures from.
            runs.emplace_back(start, NowMs());
        },
        kInterval, 3, false, {"tick", "repeat"});
    ASSERT_TRUE(task);
    ASSERT_TRUE(WaitUntil([&] { return task->state() == Task::kDone; }, kWaitTimeout));
    std::lock_guard lock(mutex);
    ASSERT_EQ(runs.size(), 3u);
    // With the run-now flag false, the first run waits one interval too.
    EXPECT_GE(runs[0].first - posted, kInterval);
    // A run from 30 to 35 must be followed by one no earlier than 65; a schedule counted from
    // start to start would allow 60 and fail here.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i].first - runs[i - 1].second, kInterval);
    EXPECT_EQ(task->remainingRuns(), 0u);
}

TEST(AsyncLooperTest, RunNowStartsARepeatingTaskAtOnce) {
    TaskLooper looper("manual", -1, 0);
    looper.start();
    int runs = 0;
    auto task = looper.postRepeating([&] { ++runs; }, 60000, 2, true, {"r", "g"});
    // This one step runs the body and then answers the wait for the second run, just under 60000
    // ms.
    EXPECT_GT(looper.runOnce(), 50000) << "after its first run it waits the interval";
    EXPECT_EQ(runs, 1);
    // A repeating task between runs is kWaiting, whereas one that has never run is kNew.
    EXPECT_EQ(task->state(), Task::kWaiting);
    EXPECT_EQ(task->remainingRuns(), 1u);
}

TEST(AsyncLooperTest, ThreadsAreNamedAfterTheLooper) {
    struct Case {
        int64_t kind;
        std::string expected;
    };
    // A single thread carries the looper's plain name; pool threads add their index, which starts
    // at 1 for each new looper.
    for (const Case& c : {Case{1, "NameCheck"}, Case{3, "NameCheck1"}}) {
        auto handle = CreateTaskLooper("NameCheck", c.kind, 0);
        std::mutex mutex;
        std::string name;
        auto task = handle.post(
            [&] {
                std::lock_guard lock(mutex);
                name = platform::CurrentThreadName();
            },
            {"n", "g"});
        ASSERT_TRUE(WaitUntil([&] { return task->state() == Task::kDone; }, kWaitTimeout));
        std::lock_guard lock(mutex);
        EXPECT_EQ(name, c.expected) << "kind " << c.kind;
    }
}

TEST(AsyncLooperTest, CancelGroupSparesOtherGroupsAndWaitsForARunningTask) {
    auto handle = CreateTaskLooper("cancel", 1, 0);
    Gate entered;
    Gate release;
    Journal journal;
    auto running = handle.looper->postRepeating(
        [&] {
            entered.Open();
            release.Wait();
            journal.Add("running");
        },
        0, 100, true, {"run", "doomed"});
    // From here on the looper's only thread is held in the body, so neither of the next two tasks
    // can start before the release.
    ASSERT_TRUE(entered.Wait());
    auto waiting = handle.postDelayed([&] { journal.Add("waiting"); }, 60000, {"w", "doomed"});
    auto other = handle.post([&] { journal.Add("other"); }, {"o", "kept"});

    // The running task does not finish within the time-out: it is not reported cancelled while
    // its body still runs, but it will not run again.
    const auto before = std::chrono::steady_clock::now();
    // The 1 is the waiting task. The running one outlasts the 50 ms time-out and is left out of
    // the count, though its remaining runs are dropped.
    EXPECT_EQ(handle.cancel("doomed", 50), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_EQ(running->state(), Task::kRunning);
    EXPECT_EQ(waiting->state(), Task::kCancelled);
    EXPECT_FALSE(running->cancel(0)) << "still running";

    release.Open();  // the run under way completes and the task ends cancelled
    auto last = handle.post([&] { journal.Add("last"); }, {"l", "kept"});
    // With one thread and tasks run in post order, the last one being done means that the earlier
    // ones have ended.
    ASSERT_TRUE(WaitUntil([&] { return last->state() == Task::kDone; }, kWaitTimeout));
    // A single "running" entry, out of 100 runs asked for, shows that the cancel stopped the
    // repetition.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"running", "other", "last"}));
    EXPECT_EQ(running->state(), Task::kCancelled);
    EXPECT_FALSE(running->cancel(50)) << "cancelled is final";
}

TEST(AsyncLooperTest, CancelOfARunningTaskThatEndsInTimeWaitsForIt) {
    auto handle = CreateTaskLooper("cancel2", 1, 0);
    Gate entered;
    std::atomic<bool> finished{false};
    auto task = handle.looper->postRepeating(
        [&] {
            entered.Open();
            std::this_thread::sleep_for(30ms);
            finished = true;
        },
        60000, 5, true, {"t", "g"});
    ASSERT_TRUE(entered.Wait());
    // The 10000 ms are only an upper limit; the call returns true once the run of about 30 ms has
    // ended.
    EXPECT_TRUE(task->cancel(10000));
    EXPECT_TRUE(finished) << "the cancel returned only after the run ended";
    EXPECT_EQ(task->state(), Task::kCancelled);
    EXPECT_FALSE(task->cancel(0)) << "cancelled is final";
}

TEST(AsyncLooperTest, ExecutorRestartsItsThreadNumberingAfterStop) {
    // Declared before the executor and so destroyed after it, because the step function run by its
    // threads refers to this counter.
    std::atomic<int> steps{0};
    TaskDynamicThreadExecutor executor(
        "Restart",
        [&] {
            ++steps;
            // Answers that nothing is scheduled, so a thread has no time at which to run the next
            // step.
            return int64_t{-1};
        },
        3, 0);
    EXPECT_FALSE(executor.wakeup(false)) << "not running";
    ASSERT_TRUE(executor.start());
    EXPECT_EQ(executor.generation(), 1u);
    // Passing true forces a new thread, which raises the generation to 2 and makes the first
    // thread an outdated one that ends.
    ASSERT_TRUE(executor.wakeup(true));
    EXPECT_EQ(executor.generation(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return executor.threadCount() == 1; }, kWaitTimeout))
        << "the older thread retires once its step returns";
    EXPECT_TRUE(executor.stop());
    EXPECT_FALSE(executor.stop());
    // Stopping sets the generation back to 0, so the next start names its first thread "Restart1"
    // again.
    EXPECT_EQ(executor.generation(), 0u);
    EXPECT_EQ(executor.threadCount(), 0);
    ASSERT_TRUE(executor.start());
    EXPECT_EQ(executor.generation(), 1u);
    EXPECT_EQ(executor.threadName(1), "Restart1");
}

TEST(AsyncLooperTest, SleepingThreadWakesForAPostAndForADueTask) {
    auto handle = CreateTaskLooper("sleepy", 1, 0);
    // Nothing scheduled: the thread sleeps until this post signals it.
    std::atomic<int64_t> ran_at{0};
    const int64_t posted = NowMs();
    auto task = handle.post([&] { ran_at = NowMs(); }, {"p", "g"});
    ASSERT_TRUE(WaitUntil([&] { return task->state() == Task::kDone; }, kWaitTimeout));
    // The bound is generous for slow machines, yet fails if the sleeping thread is not woken by
    // the post.
    EXPECT_LT(ran_at - posted, 1000);
    // A delayed task runs after its delay without any further post.
    const int64_t delayed_posted = NowMs();
    auto delayed = handle.postDelayed([&] { ran_at = NowMs(); }, 40, {"d", "g"});
    ASSERT_TRUE(WaitUntil([&] { return delayed->state() == Task::kDone; }, kWaitTimeout));
    // ran_at is read after the second task is done, so it holds that task's time and no longer the
    // first one's.
    EXPECT_GE(ran_at - delayed_posted, 40);
}

// Read while the program loads, in the clock's first millisecond.
const int64_t g_now_at_load = NowMs();

TEST(AsyncLooperTest, WallClockConversion) {
    // 0 means "not started" to the task records, even for a task started at load.
    EXPECT_GE(g_now_at_load, 1);
    const int64_t now = NowMs();
    // The system clock is read right after NowMs, so the 50000 microseconds of tolerance cover the
    // gap between the readings and the rounding to milliseconds.
    const int64_t wall_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    EXPECT_NEAR(static_cast<double>(ToWallClockUs(now)), static_cast<double>(wall_us), 50000.0);
    // A time 1000 ms earlier must convert to 1000000 microseconds earlier, which checks the scale
    // as well as the offset.
    EXPECT_NEAR(static_cast<double>(ToWallClockUs(now - 1000)),
                static_cast<double>(wall_us - 1000000), 50000.0);
}

}  // namespace
}  // namespace avbase::async_task
