#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/task/TaskRing.h"

namespace avbase {
namespace {

std::shared_ptr<CoreTask> Numbered(int n) {
    return CoreTask::create(AVBASE_FROM_HERE, std::to_string(n), kTaskTypeCommand, [] {});
}

std::vector<std::string> Drain(TaskRing& ring) {
    std::vector<std::string> names;
    while (!ring.empty()) {
        names.push_back(ring.front()->name());
        ring.pop_front();
    }
    return names;
}

// Order through wrap-around, growth from a wrapped state, fronts and prepends, against a deque.
TEST(TaskRingTest, KeepsDequeOrderThroughWrapsAndGrowth) {
    TaskRing ring;
    std::deque<std::string> expected;
    int next = 0;
    // Wrap the head past the end several times at the first size, then grow while wrapped.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 50; ++i) {
            expected.push_back(std::to_string(next));
            ring.push_back(Numbered(next++));
        }
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(ring.front()->name(), expected.front());
            ring.pop_front();
            expected.pop_front();
        }
    }
    for (int i = 0; i < 3; ++i) {
        expected.push_front(std::to_string(next));
        ring.push_front(Numbered(next++));
    }
    std::deque<std::shared_ptr<CoreTask>> held;
    for (int i = 0; i < 4; ++i) held.push_back(Numbered(next + i));
    for (int i = 3; i >= 0; --i) expected.push_front(std::to_string(next + i));
    ring.PrependAll(held);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(ring.size(), expected.size());

    std::deque<std::shared_ptr<CoreTask>> moved;
    ring.MoveAllTo(moved);
    EXPECT_TRUE(ring.empty());
    std::vector<std::string> names;
    for (const auto& task : moved) names.push_back(task->name());
    EXPECT_EQ(names, std::vector<std::string>(expected.begin(), expected.end()));

    // Empty again, it is reused as is.
    ring.push_back(Numbered(1));
    ring.push_front(Numbered(0));
    EXPECT_EQ(Drain(ring), (std::vector<std::string>{"0", "1"}));
}

TEST(TaskRingTest, LetsLargeStorageGoWhenEmptyAndReleasesTasks) {
    TaskRing ring;
    std::weak_ptr<CoreTask> watched;
    for (int i = 0; i < 5000; ++i) {
        auto task = Numbered(i);
        if (i == 4000) watched = task;
        ring.push_back(std::move(task));
    }
    EXPECT_GE(ring.capacity(), 5000u);
    for (int i = 0; i <= 4000; ++i) ring.pop_front();
    EXPECT_TRUE(watched.expired());  // a popped task is not kept alive by its slot
    while (!ring.empty()) ring.pop_front();
    EXPECT_EQ(ring.capacity(), 0u);
    for (int i = 0; i < 10; ++i) ring.push_back(Numbered(i));
    while (!ring.empty()) ring.pop_front();
    EXPECT_GT(ring.capacity(), 0u);  // small storage stays for the next posts
}

}  // namespace
}  // namespace avbase
