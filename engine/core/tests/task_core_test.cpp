/*
 * Checks single tasks, the flush marker and the statistics of a queue, mostly without a worker
 * thread. A task is stamped when it is created and again when it is posted, and the statistics
 * later derive the waiting time from that post stamp. The tests set post stamps and run times by
 * hand to get exact figures, then let a real queue record one task to show that the two are
 * connected. The flush marker is tested on its own, both run and destroyed unrun, since a waiter
 * must wake up in either case.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/FlushTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TaskQueueStatistics.h"
#include "engine/core/tests/task_test_helpers.h"

namespace avbase {
namespace {

using task_test::Async;

TEST(CoreTaskTest, CreateStampsAndRunsTheBody) {
    const int64_t before = TimeMillis();
    int runs = 0;
    auto task = CoreTask::create(AVBASE_FROM_HERE, "seek", kTaskTypeCommand, [&] { ++runs; });
    ASSERT_TRUE(task);
    EXPECT_EQ(task->name(), "seek");
    EXPECT_EQ(task->type(), kTaskTypeCommand);
    // Not strictly greater, because creation may fall in the same millisecond as the reading
    // above.
    EXPECT_GE(task->create_time_ms(), before);
    // Zero stands for a task that has not been posted yet.
    EXPECT_EQ(task->post_time_us(), 0);
    EXPECT_FALSE(task->drop_function());
    task->RunDropFunction();  // none set: nothing happens
    EXPECT_TRUE(task->Run());
    // A plain task may be run repeatedly and calls its body each time, unlike the flush marker
    // below.
    EXPECT_TRUE(task->Run());
    EXPECT_EQ(runs, 2);
    // A task without a body is refused at creation, so the caller gets a null pointer to check.
    EXPECT_FALSE(CoreTask::create(AVBASE_FROM_HERE, "empty", kTaskTypeCommand, nullptr));
}

TEST(CoreTaskTest, PostTimeChangesWithEveryPostCreationTimeNever) {
    auto queue = SerialTaskQueue::Create(kQueueModeInline, "inline");
    auto task = CoreTask::create(AVBASE_FROM_HERE, "t", kTaskTypeCommand, [] {});
    const int64_t created = task->create_time_ms();
    ASSERT_EQ(queue->PostTask(task), 0);
    const int64_t first = task->post_time_us();
    EXPECT_GT(first, 0);
    // Without this wait both posts could fall in the same microsecond, and the strict comparison
    // below would fail by chance.
    ASSERT_TRUE(testkit::WaitUntil([&] { return TimeMicros() > first; }));
    ASSERT_EQ(queue->PostTask(task), 0);
    EXPECT_GT(task->post_time_us(), first);
    EXPECT_EQ(task->create_time_ms(), created);
    queue->Stop();
}

TEST(FlushTaskTest, SignalsOnceWhetherRunOrDiscarded) {
    {
        FlushTask marker(AVBASE_LOCATION("Flush"));
        EXPECT_EQ(marker.name(), "flush_task");
        EXPECT_EQ(marker.type(), kTaskTypeFlush);
        auto done = marker.GetFuture();
        EXPECT_TRUE(marker.Run());
        EXPECT_TRUE(marker.Run());  // second run: nothing, no failure
        EXPECT_TRUE(marker.done());
        // A zero timeout only polls, so the future must already be ready when Run returns.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    auto marker = std::make_shared<FlushTask>(AVBASE_LOCATION("Flush"));
    auto done = marker->GetFuture();
    Async waiter([&] { done.wait(); });
    // The wait has to time out: the marker is still alive and has not run, so nothing may have
    // signalled the future.
    EXPECT_FALSE(waiter.Wait(std::chrono::milliseconds(20)));
    // Drops the last reference, and the destructor then has to signal. Otherwise a thread waiting
    // for a flush would hang when its queue discards the marker.
    marker.reset();  // discarded unrun
    EXPECT_TRUE(waiter.Wait());
}

TEST(TaskQueueStatisticsTest, CountsKindsAndIgnoresUnknownOnes) {
    TaskQueueStatistics stats;
    EXPECT_EQ(TaskQueueStatistics::DataKind(10), 1);
    EXPECT_EQ(TaskQueueStatistics::DataKind(11), 1);
    EXPECT_EQ(TaskQueueStatistics::DataKind(0), 0);
    EXPECT_EQ(TaskQueueStatistics::DataKind(12), 0);
    // The range goes one past the known kinds at both ends; -1 and 3 must leave the counters
    // alone. Sent counts exist for kinds 0 and 1 only, which is why kind 2 expects 0 below.
    for (int kind = -1; kind <= 3; ++kind) {
        stats.CountIn(kind);
        stats.CountOut(kind);
        stats.CountSent(kind);
    }
    stats.CountIn(TaskQueueStatistics::kKindCommand);
    for (int kind = 0; kind <= 2; ++kind) {
        EXPECT_EQ(stats.OutCount(kind), 1) << kind;
        EXPECT_EQ(stats.SentCount(kind), kind <= 1 ? 1 : 0) << kind;
    }
    // Two commands went in and one came out.
    EXPECT_EQ(stats.Pending(TaskQueueStatistics::kKindCommand), 1);
    EXPECT_EQ(stats.Pending(TaskQueueStatistics::kKindData), 0);
    stats.CountOut(TaskQueueStatistics::kKindData);  // more out than in
    EXPECT_EQ(stats.Pending(TaskQueueStatistics::kKindData), 0);
    // Data stood at one in and two out, so Pending answered 0 instead of -1 and cleared the
    // counters. The command count, 2 until then, shows that the reset covers the other kind too.
    EXPECT_EQ(stats.InCount(TaskQueueStatistics::kKindCommand), 0);  // the negative pending reset
}

TEST(TaskQueueStatisticsTest, RunAndWaitFiguresKeepTheSlowestTask) {
    TaskQueueStatistics stats;
    auto fast = CoreTask::create(AVBASE_LOCATION("Fast"), "fast", kTaskTypeCommand, [] {});
    auto slow = CoreTask::create(AVBASE_LOCATION("Slow"), "slow", kTaskTypeCommand, [] {});
    fast->set_post_time_us(1000);
    slow->set_post_time_us(1000);
    stats.RecordRun(0, 1000, *fast);  // zero run and zero wait: the first run still sets both
    EXPECT_EQ(stats.LongestRunTask().name, "fast");
    EXPECT_EQ(stats.LongestWaitTask().name, "fast");
    EXPECT_EQ(stats.LongestRunTask().location, fast->location().file_line());
    // The second argument is the end of the run: 1500 - 300 gives a start at 1200, and the post
    // stamp 1000 leaves a wait of 200.
    stats.RecordRun(300, 1500, *slow);  // waited 200
    EXPECT_EQ(stats.LongestRunUs(), 300);
    EXPECT_EQ(stats.LongestWaitUs(), 200);
    EXPECT_EQ(stats.LongestRunTask().name, "slow");
    EXPECT_EQ(stats.LongestWaitTask().name, "slow");
    EXPECT_EQ(stats.RunCount(), 2);
    EXPECT_EQ(stats.TotalWaitUs(), 200);

    stats.RecordDirectRun(1500000);  // over 1 s: not recorded at all
    EXPECT_EQ(stats.RunCount(), 2);
    EXPECT_EQ(stats.TotalRunUs(), 300);
    stats.RecordDirectRun(900);
    EXPECT_EQ(stats.RunCount(), 3);
    EXPECT_EQ(stats.LongestRunUs(), 900);
    EXPECT_EQ(stats.LongestRunTask().name, "slow");  // direct runs leave the texts
    stats.Reset();
    // Reset does not touch the run count.
    EXPECT_EQ(stats.RunCount(), 3);
}

TEST(TaskQueueStatisticsTest, QueueRecordsItsTasks) {
    auto queue = SerialTaskQueue::Create(kQueueModeOwnThread, "stats_queue");
    auto task = CoreTask::create(AVBASE_FROM_HERE, "named_work", kTaskTypeCommand,
                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    ASSERT_EQ(queue->PostTask(task), 0);
    const auto& stats = queue->statistics();
    // Waited for without a flush: a flush marker is a task too, and on a loaded machine its run
    // may be the longer one.
    ASSERT_TRUE(testkit::WaitUntil([&] { return stats->WaitCount() == 1; }));
    EXPECT_EQ(stats->LongestRunTask().name, "named_work");
    EXPECT_NE(stats->LongestRunTask().location.find("task_core_test.cpp:"), std::string::npos);
    // sleep_for sleeps at least the 2 ms asked for, so this lower bound holds on a loaded machine
    // too.
    EXPECT_GE(stats->LongestRunUs(), 2000);
    // Flush markers are not posted, so only the task counts in.
    EXPECT_EQ(stats->InCount(TaskQueueStatistics::kKindCommand), 1);
    queue->Stop();
}

}  // namespace
}  // namespace avbase
