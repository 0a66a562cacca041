// Timers whose ticks run on the main queue: where ticks run, the one waiting tick of a late queue,
// one-shots, invalidation from the queue and from other threads, and what an invalid timer holds.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/task/MainQueue.h"
#include "engine/core/task/MainQueueTimer.h"
#include "engine/core/tests/task_test_helpers.h"
#include "testing/TestKit.h"

namespace avbase::main_queue_timer_test {
namespace {

// Waits (without draining) until `ms` have passed.
void LetTimePass(int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    testkit::WaitUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

class MainQueueTimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MainQueue::ResetForTesting();
        ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kHostDrained, [this] { ++wakes_; }));
    }
    void TearDown() override { MainQueue::ResetForTesting(); }

    // Drains on this thread until `condition` holds.
    static bool DrainUntil(const std::function<bool()>& condition) {
        return testkit::WaitUntil([&] {
            MainQueue::RunPending();
            return condition();
        });
    }
    std::atomic<int> wakes_{0};
};

TEST_F(MainQueueTimerTest, RepeatingTicksRunOnTheMainQueueUntilInvalidatedFromIt) {
    int ticks = 0;
    int offQueue = 0;
    std::unique_ptr<MainQueueTimer> timer;
    timer = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 2, [&] {
        offQueue += MainQueue::IsCurrent() ? 0 : 1;
        if (++ticks == 3) timer->Invalidate();
    });
    ASSERT_TRUE(timer->IsValid());
    ASSERT_TRUE(DrainUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(timer->IsValid());
    EXPECT_EQ(offQueue, 0);
    // Invalidated on the queue: nothing more, however long the queue is drained.
    LetTimePass(20);
    MainQueue::RunPending();
    EXPECT_EQ(ticks, 3);
}

TEST_F(MainQueueTimerTest, ALateQueueHoldsOneTickAndAnInvalidatedOneDoesNotRun) {
    int ticks = 0;
    auto timer = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 1, [&] { ++ticks; });
    // Many intervals pass while nobody drains: one tick waits, not one per interval.
    ASSERT_TRUE(testkit::WaitUntil([&] { return wakes_.load() > 0; }));
    LetTimePass(30);
    const size_t ran = MainQueue::RunPending();
    EXPECT_GE(ran, 1u);  // a second may fall due while the first runs
    EXPECT_LE(ran, 2u);
    EXPECT_EQ(ticks, static_cast<int>(ran));
    const int counted = ticks;
    // A tick that waits when the timer is invalidated does not run.
    LetTimePass(30);
    timer->Invalidate();
    EXPECT_LE(MainQueue::RunPending(), 1u);
    EXPECT_EQ(ticks, counted);
}

TEST_F(MainQueueTimerTest, OnceTicksOnceAndCanBeCalledOff) {
    int ticks = 0;
    auto once = MainQueueTimer::Once(AVBASE_FROM_HERE, 10, [&] { ++ticks; });
    ASSERT_TRUE(DrainUntil([&] { return ticks == 1; }));
    EXPECT_FALSE(once->IsValid());
    LetTimePass(30);
    MainQueue::RunPending();
    EXPECT_EQ(ticks, 1);

    int off = 0;
    auto never = MainQueueTimer::Once(AVBASE_FROM_HERE, 10, [&] { ++off; });
    never->Invalidate();
    never.reset();
    LetTimePass(30);
    MainQueue::RunPending();
    EXPECT_EQ(off, 0);
}

TEST_F(MainQueueTimerTest, InvalidationDropsTheTickAndItsCaptures) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto timer = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 5, [held] { ++*held; });
    held.reset();
    EXPECT_FALSE(watch.expired());
    timer->Invalidate();
    EXPECT_TRUE(watch.expired());
    timer->Invalidate();  // twice is harmless
    // Destroyed with a tick waiting: the waiting task runs harmlessly later.
    int ticks = 0;
    auto dropped = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 1, [&] { ++ticks; });
    LetTimePass(30);
    dropped.reset();
    MainQueue::RunPending();
    EXPECT_EQ(ticks, 0);
}

TEST_F(MainQueueTimerTest, AnEmptyTickMakesAnInvalidTimer) {
    task_test::RtcLogCapture log(kRtcLsError);
    auto timer = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 5, nullptr);
    EXPECT_FALSE(timer->IsValid());
    EXPECT_EQ(log.Count("MainQueueTimer without a tick"), 1u);
}

TEST(MainQueueTimerThreadTest, LibraryThreadTicksAndAnotherThreadInvalidates) {
    MainQueue::ResetForTesting();
    std::atomic<int> ticks{0};
    std::atomic<int> offQueue{0};
    auto timer = MainQueueTimer::Repeating(AVBASE_FROM_HERE, 1, [&] {
        offQueue += MainQueue::IsCurrent() ? 0 : 1;
        ++ticks;
    });
    ASSERT_TRUE(testkit::WaitUntil([&] { return ticks.load() >= 3; }));
    std::thread other([&] { timer->Invalidate(); });
    other.join();
    // A tick already running may finish; then nothing more comes.
    testkit::Gate drained;
    MainQueue::Async(AVBASE_FROM_HERE, [&] { drained.Open(); });
    ASSERT_TRUE(drained.Wait());
    const int settled = ticks.load();
    LetTimePass(20);
    EXPECT_EQ(ticks.load(), settled);
    EXPECT_EQ(offQueue.load(), 0);
    MainQueue::ResetForTesting();
}

}  // namespace
}  // namespace avbase::main_queue_timer_test
