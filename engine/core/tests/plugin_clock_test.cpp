/*
 * Checks how played time travels from a clock to its listeners, and how two other clocks compute
 * their times. A time given to a clock becomes its played time and goes to its subscribers, which
 * take it as reference time; a subscribed clock passes it on to its own reference handler.
 * Recorder ends that path, so tests can compare the exact sequence delivered. The scaling and
 * elapsed clocks are checked against tables of inputs, and the last test changes subscriptions
 * while another thread drives the clock.
 */
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/core/plugin/PlayerClock.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Records every time it is told.
class Recorder : public ClockHandler {
  public:
    // Appends without a lock, so the list is read back only in tests that drive the clock from
    // their own thread.
    void NotifyReferenceTime(int64_t time_us) override { times.push_back(time_us); }
    std::vector<int64_t> times;
};

TEST(PluginClockTest, ChainedClocksPassPlayedTimeToSubscribersAndTheirHandlers) {
    auto driver = std::make_shared<Clock>();
    auto first = std::make_shared<Clock>();
    auto second = std::make_shared<Clock>();
    auto first_owner = std::make_shared<Recorder>();
    auto second_owner = std::make_shared<Recorder>();
    // The owners stay in local shared pointers because a clock's handler reference does not keep
    // its target alive.
    first->SetReferenceHandler(first_owner);
    second->SetReferenceHandler(second_owner);
    ASSERT_EQ(driver->SubscribePlayedTimeNotify(first), 0);
    ASSERT_EQ(driver->SubscribePlayedTimeNotify(second), 0);

    driver->UpdatePlayedTime(40000);
    EXPECT_EQ(driver->GetPlayedTime(), 40000);
    EXPECT_EQ(first->GetReferencePlayedtime(), 40000);
    EXPECT_EQ(second->GetReferencePlayedtime(), 40000);
    // Adds to the played time: 40000 + 10000 = 50000, and subscribers receive the new total, not
    // the step.
    driver->UpdateIncrementPlayedTime(10000);
    EXPECT_EQ(first_owner->times, (std::vector<int64_t>{40000, 50000}));
    EXPECT_EQ(second_owner->times, (std::vector<int64_t>{40000, 50000}));
    // Played time of a subscriber is untouched: only its reference time follows the driver.
    EXPECT_EQ(first->GetPlayedTime(), 0);
}

TEST(PluginClockTest, SubscriptionListRules) {
    testkit::UmbLogCapture log;
    Clock clock;
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    auto c = std::make_shared<Recorder>();

    EXPECT_EQ(clock.SubscribePlayedTimeNotify(nullptr), -1);
    EXPECT_EQ(log.Count("mdf", "register clock handler is null"), 1u);
    EXPECT_EQ(clock.UnSubscribePlayedTimeNotify(a), 0);
    EXPECT_EQ(log.Count("mdf", "failed, list is empty."), 1u);
    EXPECT_EQ(clock.UnSubscribePlayedTimeNotify(nullptr), 0);
    EXPECT_EQ(log.Count("mdf", "failed, list is empty."), 1u);  // empty handler: no line

    // A handler subscribed twice is told twice.
    clock.SubscribePlayedTimeNotify(a);
    clock.SubscribePlayedTimeNotify(a);
    clock.UpdatePlayedTime(1);
    EXPECT_EQ(a->times.size(), 2u);
    // Two calls to match the two subscriptions, so no entry for a is left when the next sequence
    // subscribes it again.
    clock.UnSubscribePlayedTimeNotify(a);
    clock.UnSubscribePlayedTimeNotify(a);

    // Unsubscribing the second of three while the first is gone removes both entries.
    clock.SubscribePlayedTimeNotify(a);
    clock.SubscribePlayedTimeNotify(b);
    clock.SubscribePlayedTimeNotify(c);
    // Drops the last strong reference while the subscription is still listed, leaving an expired
    // entry ahead of b and c.
    a.reset();
    clock.UpdatePlayedTime(2);  // the dead entry is skipped
    EXPECT_EQ(clock.UnSubscribePlayedTimeNotify(b), 0);
    clock.UpdatePlayedTime(3);
    // b saw 2 but was removed before 3; c received both, so removing its neighbours neither
    // dropped nor repeated its entry.
    EXPECT_EQ(b->times, (std::vector<int64_t>{2}));
    EXPECT_EQ(c->times, (std::vector<int64_t>{2, 3}));
    // A handler that is not in the list changes nothing.
    EXPECT_EQ(clock.UnSubscribePlayedTimeNotify(b), 0);
    clock.UpdatePlayedTime(4);
    EXPECT_EQ(c->times.back(), 4);
}

TEST(PluginClockTest, ReferenceHandlerIsHeldWeaklyAndResetOnlyByItsOwner) {
    Clock clock;
    auto owner = std::make_shared<Recorder>();
    auto other = std::make_shared<Recorder>();
    clock.SetReferenceHandler(owner);
    // The argument is compared with the current handler, so a reset naming a different object
    // leaves owner in place.
    clock.ResetReferenceHandler(other.get());
    EXPECT_TRUE(clock.IsReferenceHandler(owner.get()));
    clock.NotifyReferenceTime(7);
    EXPECT_EQ(owner->times, (std::vector<int64_t>{7}));
    clock.ResetReferenceHandler(owner.get());
    EXPECT_FALSE(clock.IsReferenceHandler(owner.get()));
    clock.NotifyReferenceTime(8);
    EXPECT_EQ(owner->times.size(), 1u);
    // The reference time is stored even when there is no handler to forward it to.
    EXPECT_EQ(clock.GetReferencePlayedtime(), 8);

    clock.SetReferenceHandler(owner);
    owner.reset();
    clock.NotifyReferenceTime(9);  // gone: nothing to tell, no crash
    EXPECT_EQ(clock.GetReferencePlayedtime(), 9);
}

TEST(PluginClockTest, PlayerClockScalesInDoublePrecision) {
    struct Case {
        double speed;
        int64_t offset;
        int64_t start;      // played time before the increment
        int64_t time;       // UpdatePlayedTime argument
        int64_t played;     // expected
        int64_t increment;  // then UpdateIncrementPlayedTime
        int64_t after;      // expected
    };
    // First row: 500 * 2.0 + 1000 = 2000, then 100 * 2.0 brings 2200; the increment does not add
    // the offset again. A speed of 0.0 counts as 1.0, giving 500 + 1000 = 1500. In the 0.5 row, 3
    // * 0.5 becomes 1, and the second 1.5 leads to 2, not 3, because the lost half is not carried
    // over.
    const Case cases[] = {
        {2.0, 1000, 0, 500, 2000, 100, 2200},
        {0.0, 1000, 0, 500, 1500, 100, 1600},
        {1.0, 0, 0, 20'000'001, 20'000'001, 3, 20'000'004},  // beyond float precision
        {0.5, 0, 0, 3, 1, 3, 2},                             // truncated toward zero
        {1.5, -7, 0, 3'600'000'001, 5'399'999'994, 1, 5'399'999'995},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " time " << c.time);
        auto clock = std::make_shared<PlayerClock>();
        auto sub = std::make_shared<Recorder>();
        clock->SubscribePlayedTimeNotify(sub);
        clock->SetSpeed(c.speed);
        clock->SetOffset(c.offset);
        clock->UpdatePlayedTime(c.time);
        EXPECT_EQ(clock->GetPlayedTime(), c.played);
        clock->UpdateIncrementPlayedTime(c.increment);
        EXPECT_EQ(clock->GetPlayedTime(), c.after);
        // Subscribers get the scaled and offset values, not the raw arguments.
        EXPECT_EQ(sub->times, (std::vector<int64_t>{c.played, c.after}));
    }
}

TEST(PluginClockTest, ElapsedClockIsCappedByAStopTimeOfOneOrMore) {
    std::atomic<int64_t> now_ns{1'000'000'000};
    // The clock reads nanoseconds through this callback, so the test moves time by changing
    // now_ns; 3'500'000 ns is reported as 3500 microseconds.
    ElapsedClock clock([&] { return now_ns.load(); });
    EXPECT_FLOAT_EQ(clock.speed(), 1.0f);
    clock.Start();
    now_ns += 3'500'000;
    EXPECT_EQ(clock.GetElapsedTime(), 3500);
    struct Case {
        int64_t stop;
        int64_t expected;
    };
    // With 3500 elapsed, a stop time of 2000 caps the result, 0 and -1 mean no cap, and 9000 is
    // not reached yet.
    for (const Case& c : {Case{2000, 2000}, Case{0, 3500}, Case{-1, 3500}, Case{1, 1},
                          Case{3500, 3500}, Case{9000, 3500}}) {
        clock.SetStopTime(c.stop);
        EXPECT_EQ(clock.GetElapsedTime(), c.expected) << "stop " << c.stop;
    }
    clock.SetStopTime(2000);
    clock.Start();  // clears the stop time
    // Start also took a new origin, so these 2'999 ns are counted without the earlier 3'500'000.
    now_ns += 2'999;
    EXPECT_EQ(clock.GetElapsedTime(), 2);  // truncated microseconds
}

TEST(PluginClockTest, ConcurrentDriversAndSubscribersAreSafe) {
    auto clock = std::make_shared<Clock>();
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        for (int64_t t = 0; !stop.load(); ++t) clock->UpdatePlayedTime(t);
    });
    for (int i = 0; i < 2000; ++i) {
        // The handler dies at the end of its round, so the driver may be notifying it while it is
        // unsubscribed and released. No times are compared; the test passes by running to the end.
        auto handler = std::make_shared<Recorder>();
        clock->SubscribePlayedTimeNotify(handler);
        clock->UnSubscribePlayedTimeNotify(handler);
    }
    // Must come before the join, or the driver loop would never end.
    stop = true;
    driver.join();
    SUCCEED();
}

}  // namespace
}  // namespace zerivo::nerbo
