// The display link over stepped and real-time clocks: one call per refresh on the link's queue,
// refreshes skipped while a call waits or while paused, and nothing after invalidation or release.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/view/DisplayClock.h"
#include "platform/view/DisplayLink.h"
#include "testing/TestKit.h"

namespace platform {
namespace display_link_test {

// A queue that runs only when drained.
class ManualQueue {
  public:
    // The returned function keeps a pointer to this queue, so the queue must outlive every link it
    // is given to; the tests declare the queue first for that reason. Returning false tells the
    // link that the call was not queued.
    DisplayLink::Poster Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (refuse_) return false;
            tasks_.push_back(std::move(task));
            return true;
        };
    }
    // Runs tasks in posting order until none are left, including those posted while draining, and
    // returns how many ran.
    size_t Drain() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking the task out. The task runs unlocked, so it may post
                // to this queue again without deadlocking on the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }
    // Affects later posts only; tasks already queued still run.
    void Refuse(bool refuse) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = refuse;
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool refuse_ = false;
};

TEST(DisplayLink, OneCallPerDrainedRefreshWithTheRefreshTime) {
    const auto clock = DisplayClock::CreateStepped();
    ManualQueue queue;
    std::vector<double> stamps;
    const auto link =
        DisplayLink::Create([&](DisplayLink& l) { stamps.push_back(l.Timestamp()); }, clock);
    ASSERT_TRUE(link);
    // These two refreshes pass before the link has a queue, so the first one it can report is the
    // third.
    EXPECT_TRUE(clock->Step(2));  // not added yet: nothing queued
    EXPECT_EQ(queue.Size(), 0u);
    ASSERT_TRUE(link->AddToQueue(queue.Poster()));
    // A link takes one queue; a second add is refused even with the same kind of poster.
    EXPECT_FALSE(link->AddToQueue(queue.Poster()));

    for (int i = 0; i < 3; ++i) {
        clock->Step();
        // Draining after every step leaves no call waiting, so no refresh is skipped.
        EXPECT_EQ(queue.Drain(), 1u);
    }
    ASSERT_EQ(stamps.size(), 3u);
    for (size_t i = 0; i < stamps.size(); ++i) {
        // The refreshes seen are the 3rd, 4th and 5th, so the stamps are 3/60, 4/60 and 5/60 of a
        // second.
        EXPECT_DOUBLE_EQ(stamps[i], double(3 + i) / DisplayClock::kFramesPerSecond);
    }
    EXPECT_DOUBLE_EQ(link->Now(), 5.0 / 60.0);
}

TEST(DisplayLink, SkipsRefreshesWhileACallWaitsOrWhilePaused) {
    const auto clock = DisplayClock::CreateStepped();
    ManualQueue queue;
    int calls = 0;
    const auto link = DisplayLink::Create([&](DisplayLink&) { ++calls; }, clock);
    ASSERT_TRUE(link->AddToQueue(queue.Poster()));

    // Four refreshes without a drain leave one queued call: the first is posted and the other
    // three are skipped while it waits.
    clock->Step(4);
    EXPECT_EQ(queue.Drain(), 1u);
    link->SetPaused(true);
    clock->Step(3);
    EXPECT_EQ(queue.Drain(), 0u);
    link->SetPaused(false);
    // If the link still counted the refused call as waiting, the next step would post nothing and
    // the drain would find an empty queue.
    queue.Refuse(true);  // a refused post does not block the next refresh
    clock->Step();
    queue.Refuse(false);
    clock->Step();
    EXPECT_EQ(queue.Drain(), 1u);
    // One call came from the four steps before the pause and one from the step after the refusal.
    EXPECT_EQ(calls, 2);
}

TEST(DisplayLink, NothingAfterInvalidateOrReleaseAndTheTargetIsDropped) {
    const auto clock = DisplayClock::CreateStepped();
    ManualQueue queue;
    // The callback captures a copy of this pointer, so the use count shows whether the link still
    // holds its target.
    const auto held = std::make_shared<int>(0);
    int calls = 0;
    auto link = DisplayLink::Create(
        [&, held](DisplayLink& l) {
            if (++calls == 2) l.Invalidate();  // from inside its own call
        },
        clock);
    ASSERT_TRUE(link->AddToQueue(queue.Poster()));
    // Four refreshes are offered, but the second call invalidates the link, so the last two must
    // not reach the callback.
    for (int i = 0; i < 4; ++i) {
        clock->Step();
        queue.Drain();
    }
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(link->IsValid());
    // Only the test's own pointer is left, although the link object itself is still alive.
    EXPECT_EQ(held.use_count(), 1);  // the target went with the invalidation
    EXPECT_FALSE(link->AddToQueue(queue.Poster()));

    // A queued call of a released link does nothing.
    int second = 0;
    auto other = DisplayLink::Create([&](DisplayLink&) { ++second; }, clock);
    ASSERT_TRUE(other->AddToQueue(queue.Poster()));
    clock->Step();
    // The link is released while its call is still queued. The task remains and is counted by the
    // drain, but it must not run the callback, so `second` stays 0.
    other.reset();
    EXPECT_EQ(queue.Drain(), 1u);
    clock->Step();
    EXPECT_EQ(queue.Drain(), 0u);
    EXPECT_EQ(second, 0);
}

TEST(DisplayLink, BadArgumentsAreRefused) {
    EXPECT_EQ(DisplayLink::Create(nullptr), nullptr);
    const auto link = DisplayLink::Create([](DisplayLink&) {}, DisplayClock::CreateStepped());
    EXPECT_FALSE(link->AddToQueue(nullptr));
    // Only a stepped clock can be moved by hand; a real-time one refuses.
    EXPECT_FALSE(DisplayClock::CreateRealtime()->Step());
    EXPECT_FALSE(DisplayClock::CreateStepped()->Step(-1));
}

TEST(DisplayLink, DefaultClockIsReplaceableForTests) {
    const auto stepped = DisplayClock::CreateStepped();
    DisplayClock::SetDefaultForTesting(stepped);
    const auto link = DisplayLink::Create([](DisplayLink&) {});
    EXPECT_EQ(link->Clock(), stepped);
    // The default is shared by the whole process, so it is put back here; otherwise later links
    // would wait on a clock nobody steps.
    DisplayClock::SetDefaultForTesting(nullptr);
    EXPECT_NE(DisplayClock::Default(), stepped);
    EXPECT_FALSE(DisplayClock::Default()->Step());
}

TEST(DisplayLink, RealtimeClockTicksOnFrameBoundariesUntilInvalidated) {
    const auto clock = DisplayClock::CreateRealtime();
    // The callback runs on the clock's thread while the test reads on its own, so the stamps need
    // this mutex.
    std::mutex mutex;
    std::vector<double> stamps;
    std::atomic<size_t> calls{0};
    const auto link = DisplayLink::Create(
        [&](DisplayLink& l) {
            std::lock_guard<std::mutex> lock(mutex);
            stamps.push_back(l.Timestamp());
            // Counted after the stamp is stored, so a count of 3 means at least three stamps
            // exist.
            ++calls;
        },
        clock);
    // Runs each call at once on the clock's thread.
    ASSERT_TRUE(link->AddToQueue([](std::function<void()> task) {
        task();
        return true;
    }));
    ASSERT_TRUE(testkit::WaitUntilCount([&] { return calls.load(); }, 3));
    // Invalidated before the mutex is taken, because a callback still running needs that mutex to
    // finish.
    link->Invalidate();
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 1; i < stamps.size(); ++i) {
        // The gap in frames is 1 for neighbouring refreshes and 2 when one was skipped. A busy
        // machine may skip some, so any whole number from 1 up passes, while a repeated or
        // off-boundary stamp fails.
        const double frames = (stamps[i] - stamps[i - 1]) * DisplayClock::kFramesPerSecond;
        EXPECT_GE(frames, 0.99);
        EXPECT_NEAR(frames, std::round(frames), 1e-3);
    }
}

}  // namespace display_link_test
}  // namespace platform
