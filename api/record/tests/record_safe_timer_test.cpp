// The safe timer on a stepped 60 Hz display clock, its ticks on the host-drained main queue:
// firing refreshes for scripts of start, stop, interval changes and steps; release and a gone or
// silent delegate end the calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/record/ZanfoSafeTimer.h"
#include "engine/core/task/MainQueue.h"
#include "platform/view/DisplayClock.h"

namespace zanfo {
namespace safe_timer_test {

// Firings are logged as refresh numbers instead of times: Step raises the number before a refresh
// is delivered, and the callback stores whatever number is current. A callback that arrives late
// or once too often therefore shows up as a wrong or repeated number in the list.
class CountingDelegate : public ZanfoSafeTimerDelegate {
  public:
    // The mask tells the timer which callbacks this delegate handles. Passing 0 gives a delegate
    // that overrides the method yet declares nothing, and the timer must then not call it.
    explicit CountingDelegate(uint32_t implemented = kOnZanfoSafeTimerFired)
        : ZanfoSafeTimerDelegate(implemented) {}
    void onZanfoSafeTimerFired(ZanfoSafeTimer& timer) override {
        fired.push_back(refresh);
        last = &timer;
    }
    int refresh = 0;  // the refresh being delivered
    std::vector<int> fired;
    // Kept for identity checks only and never dereferenced, since a delegate can outlive its
    // timer.
    ZanfoSafeTimer* last = nullptr;
};

class SafeTimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        // Ticks then wait in the queue until the test drains it, so the test decides when they are
        // delivered. A failed assertion here also skips the test body.
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
        clock_ = platform::DisplayClock::CreateStepped();
        // Timers are created without a clock argument, so the stepped clock has to be the default
        // before a test makes one.
        platform::DisplayClock::SetDefaultForTesting(clock_);
    }
    void TearDown() override {
        platform::DisplayClock::SetDefaultForTesting(nullptr);
        avbase::MainQueue::ResetForTesting();
    }
    // `frames` refreshes, each delivered before the next.
    void Step(CountingDelegate& delegate, int frames) {
        for (int i = 0; i < frames; ++i) {
            // The number goes up first, so a firing during this refresh is stored under it; the
            // first refresh after construction is 1.
            ++delegate.refresh;
            clock_->Step();
            // Draining inside the loop matters: left until the end, all the ticks would be logged
            // under the last number.
            avbase::MainQueue::RunPending();
        }
    }
    std::shared_ptr<platform::DisplayClock> clock_;
};

struct TimerStep {
    enum Kind { kStep, kStart, kStop, kInterval } kind;
    double value = 0;  // refreshes for kStep, seconds for kInterval
};

struct TimerScript {
    std::string name;
    double interval;
    std::vector<TimerStep> steps;
    std::vector<int> fired;  // refresh numbers that fire
};

TEST_F(SafeTimerTest, FiresAtTheFirstRefreshOneIntervalAfterTheLastFiringOrStart) {
    using S = TimerStep;
    // Refreshes are 1/60 s apart, so 1/25 s (40 ms) is not reached after two (33.3 ms) but is
    // after three (50 ms). In the restart script the second start comes after refresh 604, hence
    // 607. In the second-start script, counting anew from refresh 2 would move the firing to 5,
    // past the four steps, and leave the list empty.
    const std::vector<TimerScript> scripts = {
        {"1/25 s fires every third refresh",
         1.0 / 25,
         {{S::kStart}, {S::kStep, 12}},
         {3, 6, 9, 12}},
        {"ticks before start are ignored",
         1.0 / 25,
         {{S::kStep, 5}, {S::kStart}, {S::kStep, 6}},
         {8, 11}},
        {"a new interval applies from the next refresh",
         1.0 / 25,
         {{S::kStart}, {S::kStep, 3}, {S::kInterval, 1.0 / 60}, {S::kStep, 3}},
         {3, 4, 5, 6}},
        {"stop, then start ten seconds later counts from the start",
         1.0 / 25,
         {{S::kStart}, {S::kStep, 4}, {S::kStop}, {S::kStep, 600}, {S::kStart}, {S::kStep, 4}},
         {3, 607}},
        {"a second start does not postpone",
         1.0 / 25,
         {{S::kStart}, {S::kStep, 2}, {S::kStart}, {S::kStep, 2}},
         {3}},
        {"an interval of 0 or less fires every refresh",
         -1.0,
         {{S::kStart}, {S::kStep, 3}},
         {1, 2, 3}},
        {"stopped: no firing", 1.0 / 25, {{S::kStart}, {S::kStop}, {S::kStep, 10}}, {}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        // A fresh delegate restarts the numbering at 0 for each script, although the clock runs on
        // from the script before.
        const auto delegate = std::make_shared<CountingDelegate>();
        const auto timer = ZanfoSafeTimer::initWithInterval(script.interval, delegate);
        for (const auto& step : script.steps) {
            switch (step.kind) {
                case S::kStep:
                    Step(*delegate, static_cast<int>(step.value));
                    break;
                case S::kStart:
                    timer->start();
                    break;
                case S::kStop:
                    timer->stop();
                    break;
                case S::kInterval:
                    timer->setInterval(step.value);
                    break;
            }
        }
        EXPECT_EQ(delegate->fired, script.fired);
        // Without a firing, last is still null and would not match the timer.
        if (!script.fired.empty()) EXPECT_EQ(delegate->last, timer.get());
    }
}

TEST_F(SafeTimerTest, ReleaseEndsTheDisplayLinkAndTheCalls) {
    const auto delegate = std::make_shared<CountingDelegate>();
    auto timer = ZanfoSafeTimer::initWithInterval(1.0 / 60, delegate);
    EXPECT_DOUBLE_EQ(timer->interval(), 1.0 / 60);
    timer->start();
    Step(*delegate, 2);
    // Held weakly, so the test itself does not keep the display link alive.
    const std::weak_ptr<platform::DisplayLink> link = timer->timer()->timer();
    ASSERT_FALSE(link.expired());

    // A refresh is queued, then the last reference goes: nothing more reaches the delegate.
    clock_->Step();
    // The tick already queued must find the timer gone. If it still got through, the log would
    // gain a second 2.
    timer.reset();
    EXPECT_TRUE(link.expired());
    avbase::MainQueue::RunPending();
    Step(*delegate, 3);
    EXPECT_EQ(delegate->fired, (std::vector<int>{1, 2}));
}

TEST_F(SafeTimerTest, AGoneOrSilentDelegateLeavesTheTimerTicking) {
    auto gone = std::make_shared<CountingDelegate>();
    const auto orphan = ZanfoSafeTimer::initWithInterval(0, gone);
    gone.reset();
    const auto silent = std::make_shared<CountingDelegate>(0);
    const auto quiet = ZanfoSafeTimer::initWithInterval(0, silent);
    orphan->start();
    quiet->start();
    Step(*silent, 3);
    EXPECT_TRUE(silent->fired.empty());
    EXPECT_TRUE(orphan->timer()->isRunning());
    // The clock is new in this test, so the third refresh falls at 3/60 s. A last run at that time
    // shows the timer itself fired although the delegate was not called.
    EXPECT_DOUBLE_EQ(quiet->timer()->lastRunTime(), 3.0 / 60);  // it kept firing
}

TEST_F(SafeTimerTest, TheDelegateMayReleaseItsTimerWhileCalled) {
    struct Releasing : CountingDelegate {
        void onZanfoSafeTimerFired(ZanfoSafeTimer& timer) override {
            // The base call comes first because it uses the timer, which may be destroyed by the
            // reset after it.
            CountingDelegate::onZanfoSafeTimerFired(timer);
            owned.reset();
        }
        std::shared_ptr<ZanfoSafeTimer> owned;
    };
    const auto delegate = std::make_shared<Releasing>();
    delegate->owned = ZanfoSafeTimer::initWithInterval(0, delegate);
    delegate->owned->start();
    // Three refreshes are offered, but the timer is released during the first, so only 1 is
    // logged.
    Step(*delegate, 3);
    EXPECT_EQ(delegate->fired, std::vector<int>{1});
    EXPECT_FALSE(delegate->owned);
}

}  // namespace safe_timer_test
}  // namespace zanfo
