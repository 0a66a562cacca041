// TimelinePlugin against a stepped monotonic clock: what it pushes into the recording clock and
// when, the stop message, and restarts.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/TimelinePlugin.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace timeline_plugin_test {

using zerivo::MicroCoreHandler;
using zerivo::nerbo::Clock;
using zerivo::nerbo::ClockHandler;
using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::StopMsg;
using zerivo::nerbo::TimelinePlugin;

// Records every time the recording clock tells its subscribers.
class PushLog : public ClockHandler {
  public:
    // Can run on the plugin's looper thread while a test calls Take, so the two share mutex_.
    void NotifyReferenceTime(int64_t timeUs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(timeUs);
    }
    // Empties the log while handing it over, so each call returns just the times pushed since the
    // one before.
    std::vector<int64_t> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(times_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<int64_t> times_;
};

class TimelinePluginTest : public ::testing::Test {
  protected:
    // Ends in the prepared state on purpose: nothing is pushed yet, and each test chooses when
    // play, and with it time 0, begins.
    void SetUp() override {
        timeline_ = std::make_shared<TimelinePlugin>(core_.get(), TimelinePlugin::kDefaultType,
                                                     [this] { return now_ns_.load(); });
        timeline_->SetClock(clock_);
        ASSERT_EQ(clock_->SubscribePlayedTimeNotify(pushes_), 0);
        ASSERT_EQ(timeline_->CommonInit(), 0);
        ASSERT_EQ(PluginHelper::Prepare(timeline_, true), 0);
    }
    void TearDown() override {
        timeline_->CommonUninit();
        core_->UnInit();
    }

    // Moves the monotonic clock on and runs one looper step; the running looper may push the
    // same value first, never another one.
    void Advance(int64_t us) {
        // The whole step is one atomic addition, so the looper thread sees either the old time or
        // the new one, never a value between them that would show up in the log.
        now_ns_ += us * 1000;
        ASSERT_EQ(timeline_->StepNow(), 0);
    }
    // Sends synchronously, so the plugin's answer is the return value; stopTime is played time in
    // µs.
    int32_t Stop(int64_t stopTime) {
        return timeline_->SendMsg(std::make_shared<StopMsg>(stopTime), true);
    }

    testkit::UmbLogCapture log_;
    std::shared_ptr<MicroCoreHandler> core_ = std::make_shared<MicroCoreHandler>();
    std::atomic<int64_t> now_ns_{987654321000};
    std::shared_ptr<Clock> clock_ = std::make_shared<Clock>();
    std::shared_ptr<PushLog> pushes_ = std::make_shared<PushLog>();
    // Declared last so that it is destroyed first: it holds a raw pointer to the core and a clock
    // function that reads now_ns_ through the fixture.
    std::shared_ptr<TimelinePlugin> timeline_;
};

TEST_F(TimelinePluginTest, PushesOnlyWhilePlayingTheTimeSincePlay) {
    Advance(50000);
    EXPECT_TRUE(pushes_->Take().empty()) << "pushed before OnPlay";

    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    EXPECT_TRUE(log_.Contains("OnPlay", "TimelinePlugin"));
    now_ns_ += 999;  // below a microsecond: truncated away
    for (int i = 0; i < 5; ++i) Advance(10000);
    // The exact list holds even when the looper wins the race to a value, because StepNow then
    // finds the time unchanged and adds no duplicate.
    EXPECT_EQ(pushes_->Take(), (std::vector<int64_t>{10000, 20000, 30000, 40000, 50000}));
    EXPECT_EQ(clock_->GetPlayedTime(), 50000);

    Advance(0);
    EXPECT_TRUE(pushes_->Take().empty()) << "an unchanged time was pushed again";

    ASSERT_EQ(PluginHelper::Pause(timeline_, true), 0);
    Advance(10000);
    EXPECT_TRUE(pushes_->Take().empty()) << "pushed while paused";
}

TEST_F(TimelinePluginTest, LooperPushesWithoutBeingAsked) {
    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    now_ns_ += 20000 * 1000;
    // No StepNow here, so 20000 can only come from the looper, which runs in real time and has to
    // be waited for.
    EXPECT_TRUE(testkit::WaitUntil([this] { return clock_->GetPlayedTime() == 20000; }))
        << "the 10 ms looper did not push the elapsed time";
}

TEST_F(TimelinePluginTest, StopMessageCapsTimeOneSecondLaterAndPlayRestarts) {
    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    Advance(4000000);
    EXPECT_EQ(Stop(0), -2);
    EXPECT_EQ(Stop(-7), -2);
    EXPECT_TRUE(log_.Contains("StopMsg : 0", "TimelinePlugin"));
    // 4 s plus 2.5 s is 6.5 s, far beyond the 1 s cap that an accepted stop at 0 would have set.
    Advance(2500000);
    EXPECT_EQ(clock_->GetPlayedTime(), 6500000) << "a refused stop capped the time";

    ASSERT_EQ(PluginHelper::Pause(timeline_, true), 0);
    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    pushes_->Take();
    Advance(0);
    EXPECT_EQ(pushes_->Take(), std::vector<int64_t>{0}) << "a second play did not restart at 0";

    EXPECT_EQ(Stop(5000000), 0);
    // Eight steps give six pushes: the cap is 5000000 + 1000000, so steps seven and eight read
    // 6000000 again and are not repeated.
    for (int i = 0; i < 8; ++i) Advance(1000000);
    const std::vector<int64_t> capped = pushes_->Take();
    EXPECT_EQ(capped, (std::vector<int64_t>{1000000, 2000000, 3000000, 4000000, 5000000, 6000000}));
    EXPECT_EQ(clock_->GetPlayedTime(), 6000000);

    // Play again after the stop: the stop time is gone and time restarts from 0.
    ASSERT_EQ(PluginHelper::Pause(timeline_, true), 0);
    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    Advance(0);
    // Goes past the old cap of 6000000, which a leftover stop time would still impose.
    Advance(7000000);
    EXPECT_EQ(pushes_->Take(), (std::vector<int64_t>{0, 7000000}));
}

TEST_F(TimelinePluginTest, WithoutClockNothingIsPushedAndStopWorksInEveryState) {
    timeline_->SetClock(nullptr);
    ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
    Advance(10000);
    EXPECT_TRUE(pushes_->Take().empty());
    // Elapsed time is kept by the plugin itself and runs on without a recording clock to push
    // into.
    EXPECT_EQ(timeline_->GetElapsedClock()->GetElapsedTime(), 10000);

    // Before initialisation, prepared, playing, after stop: answered, never a crash.
    auto fresh = std::make_shared<TimelinePlugin>(core_.get(), 70);
    // The plugin has not been through CommonInit, yet it takes a stop, a step and the final
    // CommonUninit.
    EXPECT_EQ(fresh->SendMsg(std::make_shared<StopMsg>(1), true), 0);
    EXPECT_EQ(fresh->StepNow(), 0);
    ASSERT_EQ(PluginHelper::Stop(timeline_, true), 0);
    EXPECT_EQ(Stop(3), 0);
    EXPECT_EQ(timeline_->StepNow(), 0);
    fresh->CommonUninit();
}

}  // namespace timeline_plugin_test
