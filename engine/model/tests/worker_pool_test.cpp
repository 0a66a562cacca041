/*
 * Checks WorkerPool through its public calls: one worker keeps queue order, Stop drains the queue
 * and then refuses work, and a throwing task does not keep the next one from running.
 */
#include "engine/model/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

TEST(WorkerPool, OneWorkerRunsTasksInQueueOrder) {
    std::vector<int> order;
    std::mutex mutex;
    {
        // Leaving the block destroys the pool, so the 50 entries checked below depend on the
        // destructor finishing the queue.
        WorkerPool pool(1);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(pool.Enqueue([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }));
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, StopRunsQueuedTasksThenRefusesNewOnes) {
    std::atomic<int> done{0};
    testkit::Gate release;
    WorkerPool pool(3);
    EXPECT_EQ(pool.ThreadCount(), 0u);  // the threads start with the first task
    for (int i = 0; i < 3; ++i) pool.Enqueue([&] { release.Wait(); });
    EXPECT_EQ(pool.ThreadCount(), 3u);
    for (int i = 0; i < 20; ++i)
        pool.Enqueue([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
        });
    // Stop is called while the gate still holds all three workers, so another thread must open it;
    // the 50 ms delay gives Stop time to begin with 20 tasks queued.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.Open();
    });
    pool.Stop();
    opener.join();
    EXPECT_EQ(done.load(), 20);
    EXPECT_FALSE(pool.Enqueue([&] { ++done; }));
    pool.Stop();  // a second stop is harmless
}

TEST(WorkerPool, ThrowingTaskLeavesTheWorkerRunning) {
    std::atomic<int> done{0};
    WorkerPool pool(1);
    pool.Enqueue([] { throw std::runtime_error("bad glyph"); });
    pool.Enqueue([&] { ++done; });
    // The only worker must get past the exception for done to reach 1.
    EXPECT_TRUE(testkit::WaitUntil([&] { return done.load() == 1; }));
}

}  // namespace
}  // namespace zerivo::nerbo
