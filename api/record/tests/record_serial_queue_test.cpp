// The recording layer's serial queue: post order on one named thread, sync from inside a task
// running at once, tasks queued before destruction still running, and a queue whose last owner
// lets go from one of its own tasks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/record/ZanfoSerialQueue.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_serial_queue_test {

TEST(RecordSerialQueue, RunsInOrderOnItsThreadAndDrainsOnDestruction) {
    std::vector<int> order;
    std::thread::id worker;
    bool nestedRan = false;
    {
        ZanfoSerialQueue queue("com.zanfo.nerbo.record.audio.output");
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(queue.async([&, i] {
                order.push_back(i);
                worker = std::this_thread::get_id();
            }));
        }
        ASSERT_TRUE(queue.sync([&] {
            EXPECT_TRUE(queue.isCurrent());
            queue.sync([&] { nestedRan = true; });  // inside a task: at once
        }));
        EXPECT_TRUE(nestedRan);
        EXPECT_NE(worker, std::this_thread::get_id());
        EXPECT_FALSE(queue.async(nullptr));
        for (int i = 100; i < 200; ++i) queue.async([&, i] { order.push_back(i); });
    }  // the 100 queued tasks still run
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(RecordSerialQueue, LastOwnerLettingGoFromItsOwnTask) {
    auto queue = std::make_shared<ZanfoSerialQueue>("own-release");
    std::atomic<bool> ran{false};
    auto* raw = queue.get();
    raw->async([queue = std::move(queue), &ran]() mutable {
        queue.reset();  // the destructor runs on the queue's own thread
        ran = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ran.load());
}

}  // namespace record_serial_queue_test
}  // namespace zanfo
