/*
 * Checks how loopers and timers get from registration to a run on their queue. The first half
 * drives the schedule and its records directly with made-up times, so sleep lengths, due order and
 * catch-up can be compared exactly and no thread is involved. The second half starts the real
 * dispatcher thread, which posts due work to the queues, and measures it by the clock with
 * generous limits. The dispatcher is one shared instance that counts its owners, so Start and Stop
 * must be paired or a test would leave it running for the next one. Work stopped on a queue is
 * flushed before run counts are compared, because a run already posted can still finish.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/DispatchSchedule.h"
#include "engine/core/task/TaskBaseDispatcher.h"
#include "engine/core/tests/task_test_helpers.h"
#include "platform/ThreadName.h"

namespace avbase {
namespace {

using detail::DispatchSchedule;
using detail::LooperRecord;
using detail::TimerRecord;
using testkit::Gate;
using testkit::WaitUntil;

// The fixed name lets a test see that a TimerTask takes over the name of the task it wraps.
std::shared_ptr<CoreTask> Command(std::function<void()> body) {
    return CoreTask::create(AVBASE_FROM_HERE, "timer_work", kTaskTypeCommand, std::move(body));
}

// ---- The schedule, driven with explicit times ----

std::shared_ptr<LooperRecord> Looper(int32_t period, int64_t next, bool compensate = false) {
    auto record = std::make_shared<LooperRecord>();
    // A registered looper always has its queue; the schedule hands it to the post function.
    record->queue = SerialTaskQueue::Create(kQueueModeInline, "looper_step");
    // The empty body is enough, since these tests look at the record's times and pending count and
    // do not run the looper.
    record->task = std::make_shared<detail::LooperTask>(AVBASE_FROM_HERE, [] {});
    record->period_ms = period;
    record->next_ms = next;
    record->compensate = compensate;
    return record;
}

std::shared_ptr<TimerRecord> Timer(uint64_t id, int32_t interval, int64_t next, bool repeat) {
    auto record = std::make_shared<TimerRecord>();
    // The repeat flag goes into both the task and the record and must agree: the task uses it to
    // choose its state after a run, the schedule to keep or drop the entry.
    record->task = std::make_shared<detail::TimerTask>(Command([] {}), id, repeat);
    record->interval_ms = interval;
    record->repeat = repeat;
    record->id = id;
    record->next_ms = next;
    return record;
}

// Records posts instead of queueing; answers `result`.
struct PostRecorder {
    int32_t result = 0;
    int posts = 0;
    // The returned function holds a pointer to this recorder, so the recorder must outlive it.
    detail::PostFunction Fn() {
        return [this](SerialTaskQueue&, const std::shared_ptr<CoreTask>&) {
            ++posts;
            return result;
        };
    }
};

TEST(DispatchScheduleTest, SleepRule) {
    // Loopers are given as {period, next time}; the time now is 1000.
    struct Case {
        std::vector<std::pair<int32_t, int64_t>> loopers;
        int64_t timer_next;  // -1: no timer
        int32_t expected_wait;
    };
    // The wait is the least of 40, the smallest looper period, the time to the next timer, and the
    // time to the next looper plus one. With loopers {10, 1004} and {25, 1020} that is min(40, 10,
    // 5, 21) = 5. An overdue looper at 990 gives 990 - 1000 + 1 = -9. The extra one is there
    // because a looper due exactly now does not run yet, while a timer does.
    const Case cases[] = {
        {{}, -1, 40},                        // nothing registered
        {{{50, 1050}}, -1, 40},              // never above 40
        {{{10, 1100}, {25, 1100}}, -1, 10},  // the smallest period
        {{{6, 1100}}, -1, 6},
        {{{3, 1100}}, -1, 5},    // below 6: 5 flat
        {{{3, 1001}}, 1001, 5},  // ... and neither loopers nor timers are consulted
        {{}, 1007, 7},           // a timer due sooner than the longest sleep
        {{}, 995, -5},           // an overdue timer: no sleep
        {{{20, 1030}}, 1030, 20},
        {{{10, 1004}, {25, 1020}}, -1, 5},  // until just after the earliest looper is due
        {{{10, 1000}}, -1, 1},              // due exactly now: runs on the next pass
        {{{10, 990}}, 1030, -9},            // an overdue looper: no sleep
    };
    for (const Case& c : cases) {
        DispatchSchedule schedule;
        for (const auto& [period, next] : c.loopers) schedule.AddLooper(Looper(period, next));
        // Zero would be a valid due time, so the table marks "no timer" with -1.
        if (c.timer_next >= 0) schedule.AddTimer(Timer(1, 10, c.timer_next, false));
        EXPECT_EQ(schedule.ComputeWait(1000), c.expected_wait) << c.expected_wait;
    }
    DispatchSchedule schedule;
    schedule.AddLooper(Looper(8, 0));
    schedule.AddLooper(Looper(30, 0));
    DispatchSchedule::Released released;
    schedule.Clear(released);
    // The smallest period outlives the loopers that set it, so a schedule that once held a short
    // looper keeps waking at that pace.
    EXPECT_EQ(schedule.mini_wait_ms(), 8);  // never raised again
}

TEST(DispatchScheduleTest, DueTimersInOrderAndLateRepeatsOncePerInterval) {
    DispatchSchedule schedule;
    schedule.AddTimer(Timer(5, 10, 100, true));   // three intervals late at 120
    schedule.AddTimer(Timer(3, 50, 110, false));  // same time as id 4: older first
    schedule.AddTimer(Timer(4, 50, 110, false));
    schedule.AddTimer(Timer(6, 50, 121, false));  // not yet due
    // A timer is due when its time is at or before now. Id 5 therefore fires for 100, 110 and 120,
    // and its three entries come out together before the timers of 110.
    const auto due = schedule.CollectDue(120);
    std::vector<uint64_t> ids;
    for (const auto& t : due.timers) ids.push_back(t->id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 5, 5, 3, 4}));
    EXPECT_EQ(due.timers[0]->next_ms, 130);  // advanced past now, phase kept
    EXPECT_EQ(schedule.timer_count(), 2u);   // one-shots left the heap
    // Id 6 is due at 121, one after now. Once it is removed, the repeating timer at 130 sets the
    // wait of 10.
    EXPECT_EQ(schedule.ComputeWait(120), 1);
    EXPECT_TRUE(schedule.RemoveTimer(6));
    EXPECT_FALSE(schedule.RemoveTimer(6));
    EXPECT_EQ(schedule.ComputeWait(120), 10);
}

TEST(DispatchScheduleTest, LooperStep) {
    struct Case {
        const char* name;
        bool compensate;
        int32_t pending;
        int64_t next;
        int32_t post_result;
        int expected_posts;
        int64_t expected_next;
        int32_t expected_pending;
    };
    constexpr int64_t now = 1000;
    // A looper is late only when its time is strictly before now, and its time moves on in whole
    // periods until that no longer holds: 975, 985, 995, 1005. Compensation posts at each of those
    // steps, so 965 gives four posts. The limit compares pending runs times period with 3000: 299
    // * 10 and 300 * 10 still allow a post, 301 * 10 does not. When the backlog blocks posting,
    // the phase is given up and the next time becomes now plus one period, 1010.
    const Case cases[] = {
        {"due exactly now waits", false, 0, 1000, 0, 0, 1000, 0},
        {"late: posted once, phase kept", false, 0, 975, 0, 1, 1005, 1},
        {"one period late lands on now", false, 0, 990, 0, 1, 1000, 1},
        {"previous run still queued", false, 1, 990, 0, 0, 1010, 1},
        {"failed post undoes pending", false, 0, 990, -1, 1, 1000, 0},
        {"compensate: once per missed period", true, 0, 965, 0, 4, 1005, 4},
        {"compensate: backlog over 3000 ms", true, 301, 965, 0, 0, 1010, 301},
        {"compensate: stops at the limit", true, 299, 965, 0, 2, 1010, 301},
    };
    for (const Case& c : cases) {
        auto record = Looper(10, c.next, c.compensate);
        // pending() returns a reference to the counter, so the case can start with runs that seem
        // to be queued already.
        record->task->pending() = c.pending;
        PostRecorder post{c.post_result};
        DispatchSchedule::StepLooper(*record, now, post.Fn());
        EXPECT_EQ(post.posts, c.expected_posts) << c.name;
        EXPECT_EQ(record->next_ms, c.expected_next) << c.name;
        // The count goes up with a post and is taken back when the post fails; a leftover 1 would
        // make later steps believe a run is still queued and skip it.
        EXPECT_EQ(record->task->pending().load(), c.expected_pending) << c.name;
    }
}

TEST(DispatchScheduleTest, TimerTaskStates) {
    struct Case {
        bool repeat;
        bool run_first;
        int32_t cancel_result;
        uint8_t state_after_cancel;
        bool runs_after_cancel;
    };
    // Only a one-shot that has already run is too late to cancel. A repeating timer goes back to
    // waiting after each run, so cancelling it still succeeds.
    const Case cases[] = {
        {false, false, 0, detail::kTimerCancelled, false},
        {false, true, kTaskErrorNotReady, detail::kTimerCancelledLate, false},
        {true, false, 0, detail::kTimerCancelled, false},
        {true, true, 0, detail::kTimerCancelled, false},
    };
    for (const Case& c : cases) {
        int runs = 0;
        auto timer = std::make_shared<detail::TimerTask>(Command([&] { ++runs; }), 9, c.repeat);
        EXPECT_EQ(timer->name(), "timer_work");
        if (c.run_first) {
            timer->Run();
            EXPECT_EQ(timer->state(), c.repeat ? detail::kTimerWaiting : detail::kTimerDone);
        }
        EXPECT_EQ(timer->Cancel(), c.cancel_result);
        EXPECT_EQ(timer->state(), c.state_after_cancel);
        // Taken after the optional first run, so the comparison below sees just the run attempted
        // after the cancel.
        const int before = runs;
        timer->Run();
        EXPECT_EQ(runs > before, c.runs_after_cancel);
        EXPECT_EQ(timer->Cancel(), c.cancel_result);  // cancelling again answers the same
    }
}

// ---- The dispatcher thread ----

class DispatcherTest : public ::testing::Test {
  protected:
    // Each test becomes one owner of the shared dispatcher, and TearDown gives that ownership back
    // even when an assertion ended the test early.
    void SetUp() override { TaskBaseDispatcher::GetInstance().Start(); }
    void TearDown() override { TaskBaseDispatcher::GetInstance().Stop(); }
};

TEST_F(DispatcherTest, LoopersAndTimersRunAsOftenAsAsked) {
    auto looper_queue = SerialTaskQueue::Create(kQueueModeOwnThread, "looper_q");
    auto timer_queue = SerialTaskQueue::Create(kQueueModeOwnThread, "timer_q");
    // Atomic because the queue threads write these while the test thread reads them.
    std::atomic<int> looper_runs{0};
    std::atomic<int> repeat_runs{0};
    std::atomic<int> once_runs{0};
    std::atomic<bool> looper_on_queue{true};
    const int64_t start = TimeMillis();
    auto looper = looper_queue->StartLooperTask(10, [&] {
        // Looper bodies must run on the queue they were registered with, not on the dispatcher
        // thread. The flag can only go from true to false, so one wrong run is enough to fail the
        // test.
        if (!looper_queue->IsRunningOnCurrentThread()) looper_on_queue = false;
        ++looper_runs;
    });
    ASSERT_TRUE(looper);
    uint64_t repeat_id = 0;
    auto repeating =
        timer_queue->StartTimerTask(Command([&] { ++repeat_runs; }), 100, &repeat_id, true);
    auto once = timer_queue->StartTimerTask(Command([&] { ++once_runs; }), 150);
    ASSERT_TRUE(repeating);
    ASSERT_TRUE(once);
    EXPECT_EQ(repeating->GetId(), repeat_id);
    EXPECT_EQ(repeat_id, *looper + 1);  // loopers and timers draw from one counter
    EXPECT_EQ(once->GetId(), repeat_id + 1);

    ASSERT_TRUE(WaitUntil([&] { return TimeMillis() - start >= 2000; }));
    EXPECT_EQ(looper_queue->StopLooperTask(looper), 0);
    EXPECT_EQ(timer_queue->StopTimerTask(repeating), 0);
    // A run under way when cancelled still finishes; the flushes wait for it.
    looper_queue->Flush(true, true);
    timer_queue->Flush(true, true);
    // Read after the flushes, so a run that was under way during the cancel is already counted and
    // cannot look like a late one further down.
    const int looped = looper_runs;
    const int repeated = repeat_runs;
    // 200 and 20 on an idle machine; a loaded machine may starve the queue's thread, and a
    // looper whose last run is still queued skips a period.
    EXPECT_GE(looped, 150);
    // Ideal counts are 2000 / 10 = 200 and 2000 / 100 = 20. The upper limits are tight because
    // loopers and timers must not run more often than asked, apart from the little time before
    // they are stopped.
    EXPECT_LE(looped, 215);
    EXPECT_GE(repeated, 14);
    EXPECT_LE(repeated, 21);
    EXPECT_EQ(once_runs, 1);
    EXPECT_TRUE(looper_on_queue);
    EXPECT_EQ(timer_queue->StopTimerTask(once), kTaskErrorNotReady);  // already fired

    // Nothing runs after the cancels.
    const int64_t settled = TimeMillis();
    // 150 ms covers fifteen looper periods and one full timer interval, so a registration that
    // survived its cancel would show up.
    ASSERT_TRUE(WaitUntil([&] { return TimeMillis() - settled >= 150; }));
    looper_queue->Flush(true, true);
    timer_queue->Flush(true, true);
    EXPECT_EQ(looper_runs, looped);
    EXPECT_EQ(repeat_runs, repeated);
    looper_queue->Stop();
    timer_queue->Stop();
}

TEST_F(DispatcherTest, CancelledOneShotNeverRuns) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "cancel_q");
    std::atomic<bool> cancelled_ran{false};
    std::atomic<bool> later_ran{false};
    auto cancelled = queue->StartTimerTask(Command([&] { cancelled_ran = true; }), 30);
    auto later = queue->StartTimerTask(Command([&] { later_ran = true; }), 60);
    EXPECT_EQ(queue->StopTimerTask(cancelled), 0);
    // Cancelling a waiting timer twice answers success both times, whereas a looper reports
    // kTaskErrorNotFound on the second stop.
    EXPECT_EQ(queue->StopTimerTask(cancelled), 0);
    // Due timers are posted in order of their times, so once the later one has run the
    // cancelled one would have run too.
    ASSERT_TRUE(WaitUntil([&] { return later_ran.load(); }));
    EXPECT_FALSE(cancelled_ran);
    EXPECT_EQ(queue->StopTimerTask(nullptr), kTaskErrorInvalidParam);
    queue->Stop();
}

TEST_F(DispatcherTest, RegistrationErrors) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "errors_q");
    auto other = SerialTaskQueue::Create(kQueueModeOwnThread, "errors_other");
    EXPECT_FALSE(queue->StartLooperTask(0, [] {}));
    EXPECT_FALSE(queue->StartLooperTask(10, nullptr));
    int32_t error = 0;
    // A recognisable start value: it must still be there after the refused call, which shows that
    // the id is written on success only.
    uint64_t id = 77;
    EXPECT_FALSE(queue->StartTimerTask(Command([] {}), 0, &id, false, &error));
    EXPECT_EQ(error, -1);
    EXPECT_EQ(id, 77u);
    error = 0;
    EXPECT_FALSE(queue->StartTimerTask(nullptr, 10, nullptr, false, &error));
    EXPECT_EQ(error, -1);

    auto looper = queue->StartLooperTask(20, [] {});
    ASSERT_TRUE(looper);
    // The failed stop through the wrong queue must leave the looper registered; the successful
    // stop through its own queue below depends on that.
    EXPECT_EQ(other->StopLooperTask(looper), kTaskErrorNotFound);  // not a looper of that queue
    EXPECT_EQ(queue->StopLooperTask(nullptr), kTaskErrorInvalidParam);
    EXPECT_EQ(queue->StopLooperTask(looper), 0);
    EXPECT_EQ(queue->StopLooperTask(looper), kTaskErrorNotFound);  // twice
    EXPECT_EQ(TaskBaseDispatcher::GetInstance().UnregisterLoop(nullptr, looper),
              kTaskErrorInvalidParam);
    queue->Stop();
    other->Stop();
}

// Uses no fixture on purpose: the owner added by SetUp would keep the dispatcher running after the
// second Stop and break the counts checked here.
TEST(DispatcherLifecycleTest, StoppedDispatcherRefusesAndRestarts) {
    TaskBaseDispatcher& dispatcher = TaskBaseDispatcher::GetInstance();
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "lifecycle_q");
    dispatcher.Start();
    dispatcher.Start();  // two owners
    auto looper = queue->StartLooperTask(10, [] {});
    ASSERT_TRUE(looper);
    dispatcher.Stop();
    EXPECT_TRUE(dispatcher.IsRunning());  // one owner left
    dispatcher.Stop();
    EXPECT_FALSE(dispatcher.IsRunning());
    // If an unmatched stop pushed the owner count below zero, the Start further down would not
    // bring the dispatcher back.
    dispatcher.Stop();  // unmatched: ignored
    EXPECT_FALSE(dispatcher.IsRunning());

    int32_t error = 0;
    EXPECT_FALSE(queue->StartLooperTask(10, [] {}));
    EXPECT_FALSE(queue->StartTimerTask(Command([] {}), 10, nullptr, false, &error));
    EXPECT_EQ(error, kTaskErrorNotReady);
    // The same stale handle gets two answers: not ready while the dispatcher is stopped, and not
    // found once it runs again without the old registration.
    EXPECT_EQ(queue->StopLooperTask(looper), kTaskErrorNotReady);

    dispatcher.Start();
    std::atomic<int> runs{0};
    auto again = queue->StartLooperTask(10, [&] { ++runs; });
    ASSERT_TRUE(again);
    EXPECT_EQ(queue->StopLooperTask(looper), kTaskErrorNotFound);  // dropped by the stop
    ASSERT_TRUE(WaitUntil([&] { return runs >= 3; }));
    dispatcher.Stop();
    queue->Stop();
}

TEST_F(DispatcherTest, StoppingAQueueEndsItsRegistrationsAndReleasesIt) {
    // A weak pointer watches the queue without keeping it alive, so it expires only when the
    // registrations have let go as well.
    std::weak_ptr<SerialTaskQueue> weak;
    std::atomic<int> runs{0};
    {
        auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "released_q");
        weak = queue;
        auto looper = queue->StartLooperTask(5, [&] { ++runs; });
        auto timer = queue->StartTimerTask(Command([&] { ++runs; }), 5, nullptr, true);
        ASSERT_TRUE(WaitUntil([&] { return runs >= 4; }));
        // Stopping the queue has to end both registrations by itself; neither the looper nor the
        // timer is stopped explicitly.
        queue->Stop();
    }
    // The registrations no longer hold it (the loop may drop its last copy a moment later).
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));
    // Read once the queue is gone, so no run can still be in progress. The 50 ms that follow would
    // hold ten periods of 5 ms.
    const int after = runs;
    const int64_t start = TimeMillis();
    ASSERT_TRUE(WaitUntil([&] { return TimeMillis() - start >= 50; }));
    EXPECT_EQ(runs, after);
}

TEST_F(DispatcherTest, InlineQueueLoopersRunOnTheDispatcherThread) {
    auto queue = SerialTaskQueue::Create(kQueueModeInline, "inline_looper");
    std::mutex mutex;
    std::string thread_name;
    std::atomic<int> runs{0};
    auto looper = queue->StartLooperTask(10, [&] {
        // The name is written on the dispatcher thread and read on the test thread, so both sides
        // take this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        thread_name = platform::CurrentThreadName();
        ++runs;
    });
    ASSERT_TRUE(WaitUntil([&] { return runs >= 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An inline queue has no thread of its own, so the looper body runs on the thread that
        // posts it.
        EXPECT_EQ(thread_name, "task_base_dispatcher");
    }
    // The kernel keeps the first 15 bytes.
    const std::vector<std::string> names = testkit::ThreadNames();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "task_base_dispa"), names.end());
    EXPECT_EQ(queue->StopLooperTask(looper), 0);
    queue->Stop();
}

}  // namespace
}  // namespace avbase
