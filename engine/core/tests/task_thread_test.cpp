/*
 * Exercises the threads that run serial task queues: idle callbacks, repeated handover, stopping,
 * load figures and failure to start. The tests post tasks from the test thread, then wait on a
 * condition with WaitUntil or drain the queue with Flush before they look at the results. Values
 * that both threads touch while a wait is going on are atomic. Locals captured by reference must
 * outlive the callback or task that uses them, so the idle tests clear the callback and stop the
 * queue before they return.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskBaseDispatcher.h"
#include "engine/core/task/TaskBaseFixedThread.h"
#include "engine/core/task/TaskBaseInlineThread.h"
#include "engine/core/tests/task_test_helpers.h"

namespace avbase {
namespace {

using task_test::RtcLogCapture;
using testkit::Gate;
using testkit::WaitUntil;

std::shared_ptr<CoreTask> Command(std::function<void()> body) {
    return CoreTask::create(AVBASE_FROM_HERE, "cmd", kTaskTypeCommand, std::move(body));
}

// Counts the run passes the thread gives it.
class CountingQueue : public SerialTaskQueue {
  public:
    using SerialTaskQueue::SerialTaskQueue;
    void Run() override {
        // Counted before the base class runs the tasks, so a waiting test can see the new count
        // while that pass is still working.
        ++passes;
        SerialTaskQueue::Run();
    }
    std::atomic<int> passes{0};
};

TEST(TaskBaseFixedThreadTest, IdleFunctionDecidesHowLongToSleep) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "idle_queue");
    std::atomic<int> calls{0};
    std::atomic<int32_t> answer{-1};
    ASSERT_EQ(queue->SetThreadIdleFunction([&] {
        ++calls;
        return answer.load();
    }),
              0);
    // Negative: called once, then the thread sleeps until work arrives.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 1; }));
    // The flush and the posted task below may each wake the thread, so a few extra idle calls are
    // allowed; a spinning thread would soon exceed settled + 3.
    const int settled = calls;
    queue->Flush(true, true);
    queue->PostTask(Command([] {}));
    ASSERT_TRUE(WaitUntil([&] { return calls >= settled + 1; }));
    EXPECT_LE(calls.load(), settled + 3);  // one call per idle turn, not a spin

    // Zero: called again at once.
    answer = 0;
    // Changing the answer does not wake a sleeping thread. The task gives it a turn, after which
    // it asks the idle function again and gets the zero.
    queue->PostTask(Command([] {}));
    ASSERT_TRUE(WaitUntil([&] { return calls >= settled + 200; }));

    // Positive: a poll every few milliseconds.
    answer = 5;
    // No task is needed here: with the answer at zero the thread is still calling, so it picks up
    // the 5 by itself.
    const int before = calls;
    const int64_t start = TimeMillis();
    ASSERT_TRUE(WaitUntil([&] { return calls >= before + 5; }));
    // The first of the five calls may come at once, which leaves four full gaps: 4 * 5 = 20 ms,
    // less 5 ms of tolerance, so at least 15 ms.
    EXPECT_GE(TimeMillis() - start, 4 * 5 - 5);
    queue->SetThreadIdleFunction(nullptr);
    queue->Stop();
}

TEST(TaskBaseFixedThreadTest, IdleFunctionMayCallIntoItsOwnQueue) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "idle_calls");
    std::atomic<int> invoked{0};
    std::atomic<bool> done{false};
    ASSERT_EQ(queue->SetThreadIdleFunction([&]() -> int32_t {
        // The task posted below can lead to another idle turn. Without this guard each turn would
        // post again, and `invoked` could pass 1.
        if (done) return -1;
        queue->PostTask(Command([] {}));
        queue->Flush(true, true);  // runs here: this is the queue's own thread
        // Invoke has to run the lambda in place: this thread is busy in the callback, so waiting
        // for it to take up the call would never end.
        invoked += queue->Invoke(AVBASE_FROM_HERE, [] { return 1; });
        done = true;
        return -1;
    }),
              0);
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(invoked, 1);
    queue->SetThreadIdleFunction(nullptr);
    queue->Stop();
}

TEST(TaskBaseFixedThreadTest, AQueueHandedTwiceRunsTwice) {
    auto thread = std::make_shared<TaskBaseFixedThread>("handover");
    auto blocker = SerialTaskQueue::Create(kQueueModeSharedThreadNoDetach, "blocker", thread);
    auto counted =
        std::make_shared<CountingQueue>(kQueueModeSharedThreadNoDetach, "counted", thread, nullptr);
    Gate gate;
    std::atomic<bool> entered{false};
    // Holds the shared thread inside this task, so that both handovers of `counted` are made
    // before the thread can serve either of them.
    blocker->PostTask(Command([&] {
        entered = true;
        gate.Wait();
    }));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    int ran = 0;
    counted->PostTask(Command([&] { ++ran; }));  // hands it over once
    // The second handover brings no new task. The first pass runs the posted one and the second
    // finds nothing, hence two passes but `ran` equal to 1.
    EXPECT_EQ(thread->AddQueue(counted.get()), 0);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return counted->passes == 2; }));
    // The second pass is counted at its start, so the flush lets it finish before the queue is
    // stopped.
    counted->Flush(true, true);
    EXPECT_EQ(ran, 1);
    blocker->Stop();
    counted->Stop();
    thread->Stop();
    // A stopped thread turns queues away with -1, whereas the same call returned 0 above.
    EXPECT_EQ(thread->AddQueue(counted.get()), -1);
}

TEST(TaskBaseFixedThreadTest, StopFromItsOwnThreadDoesNotJoin) {
    RtcLogCapture capture(kRtcLsError);
    auto thread = std::make_shared<TaskBaseFixedThread>("self_stop");
    auto queue = SerialTaskQueue::Create(kQueueModeSharedThread, "self_stop_q", thread);
    std::atomic<bool> after_stop{false};
    queue->PostTask(Command([&] {
        // This runs on the very thread being stopped, where a join would wait for itself.
        // `after_stop` is set only if Stop() returns.
        thread->Stop();
        after_stop = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return after_stop.load(); }));
    EXPECT_EQ(capture.Count("TaskBaseFixedThread::Stop() not joined"), 1u);
    EXPECT_EQ(thread->AddQueue(queue.get()), -1);
    queue->Stop();
}

TEST(TaskBaseFixedThreadTest, LoadPercentOnlyWhenMeasured) {
    auto thread = std::make_shared<TaskBaseFixedThread>("load");
    EXPECT_EQ(thread->GetLoadPercent(), -1);
    EXPECT_EQ(thread->GetName(), "load");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(thread->GetThreadIdText().rfind("0x", 0), 0u);
    thread->SetStatisticsEnabled(true);
    auto queue = SerialTaskQueue::Create(kQueueModeSharedThreadNoDetach, "busy", thread);
    for (int i = 0; i < 3; ++i) {
        queue->PostTask(Command([] {
            // Spins instead of sleeping, so that the thread is really busy for about 5 ms per
            // task.
            const int64_t until = TimeMillis() + 5;
            while (TimeMillis() < until) {
            }
        }));
        queue->Flush(true, true);
    }
    // Busy time is added when the thread ends its turn, which may come after the flush returned.
    int32_t load = -1;
    // The assignment inside the condition keeps the very reading that ended the wait for the range
    // check below.
    ASSERT_TRUE(WaitUntil([&] { return (load = thread->GetLoadPercent()) >= 0; }));
    EXPECT_LE(load, 100);
    queue->Stop();
    thread->Stop();
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// The process's address space in use, from /proc/self/status (VmSize, KiB).
uint64_t VmSizeBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    // Reads word by word; a field such as "VmSize: 20480 kB" gives 20480 * 1024 = 20971520. The
    // result is 0 if the field is not found.
    while (status >> key) {
        if (key == "VmSize:" && status >> kib) return kib * 1024;
    }
    return 0;
}
#endif

// With no address space left for a thread's stack, the queue and the dispatcher report it through
// their state instead of throwing, and the dispatcher starts once room is back.
TEST(TaskThreadStartTest, ThreadsThatCannotStartLeaveStoppedObjects) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizers need address space of their own";
#else
    // This style runs the child from a fresh start of the test binary, so threads left by earlier
    // tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process keeps the tight limit away from the other tests. Exit codes 1 to 5 tell
    // which check failed, 10 and 11 that setrlimit did. Only the soft limit is lowered, which is
    // why it can be raised again before the second Start(). The repeated Stop() checks that
    // stopping twice is harmless.
    EXPECT_EXIT(
        {
            rlimit old_limit{};
            getrlimit(RLIMIT_AS, &old_limit);
            rlimit tight = old_limit;
            tight.rlim_cur = VmSizeBytes() + (2u << 20);  // less than one thread stack
            if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(10);
            auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "no_room");
            if (queue->IsValid()) _exit(1);
            if (queue->PostTask(Command([] {})) != kTaskErrorNotReady) _exit(2);
            TaskBaseDispatcher& dispatcher = TaskBaseDispatcher::GetInstance();
            dispatcher.Start();
            if (dispatcher.IsRunning()) _exit(3);
            if (setrlimit(RLIMIT_AS, &old_limit) != 0) _exit(11);
            dispatcher.Start();
            if (!dispatcher.IsRunning()) _exit(4);
            dispatcher.Stop();
            dispatcher.Stop();
            if (dispatcher.IsRunning()) _exit(5);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(TaskBaseInlineThreadTest, HasNoThreadOfItsOwn) {
    TaskBaseInlineThread thread;
    EXPECT_EQ(thread.GetLoadPercent(), -1);
    EXPECT_EQ(thread.GetName(), "");
    EXPECT_EQ(thread.GetThreadIdText(), "");
    // Removing a queue that was never added, even a null one, counts as success, and so does
    // adding null.
    EXPECT_EQ(thread.RemoveQueue(nullptr), 0);
    EXPECT_EQ(thread.AddQueue(nullptr), 0);
}

}  // namespace
}  // namespace avbase
