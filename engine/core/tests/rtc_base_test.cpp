/*
 * Checks the base pieces under the engine: source locations, wall and monotonic clocks, the
 * recursive lock, the device status table, the random generator and thread names. The clock
 * conversions are compared with fixed instants, and the generator with a twin that has the same
 * seed. The lock tests use real threads and steer them through atomics and joins rather than
 * sleeps of a chosen length.
 */
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/rtc/CriticalSection.h"
#include "engine/core/rtc/DeviceStatusStore.h"
#include "engine/core/rtc/Location.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/rtc/Random.h"
#include "engine/core/rtc/RealTimeClock.h"
#include "engine/core/tests/task_test_helpers.h"
#include "platform/ThreadName.h"

namespace avbase {
namespace {

using task_test::Async;
using testkit::WaitUntil;

TEST(LocationTest, FromHereNamesFunctionAndFileLine) {
    // The macro must stay on the line directly after this one, because `line` is computed as the
    // current line plus one.
    const int line = __LINE__ + 1;
    const Location here = AVBASE_FROM_HERE;
    // GoogleTest places the body of a TEST in a member function called TestBody.
    EXPECT_STREQ(here.function_name(), "TestBody");
    EXPECT_EQ(std::string(here.file_line()), "rtc_base_test.cpp:" + std::to_string(line));
    const Location copy = here;  // copies share the static texts
    // Compares the pointers, not the characters, so it holds only if the copy refers to the same
    // text.
    EXPECT_EQ(copy.file_line(), here.file_line());
    const Location empty(nullptr, nullptr);
    EXPECT_STREQ(empty.function_name(), "");
    EXPECT_STREQ(empty.file_line(), "");
}

// A clock whose wall time is fixed, to check the NTP conversions.
class FixedWallClock : public RealTimeClock {
  public:
    // Only the wall time is replaced. The inherited NTP functions must obtain it through the
    // virtual CurrentTimeVal for the fixed value to take effect.
    explicit FixedWallClock(TimeVal tv) : tv_(tv) {}
    TimeVal CurrentTimeVal() const override { return tv_; }

  private:
    TimeVal tv_;
};

TEST(RealTimeClockTest, NtpConversionsOfKnownInstants) {
    struct Case {
        TimeVal wall;
        uint32_t ntp_seconds;
        uint32_t ntp_fraction;
        int64_t ntp_ms;
    };
    // NTP counts seconds from 1900, so 2208988800 is added to the Unix time, and the fraction is
    // in units of 1/2^32 second. Both results are rounded to nearest: 400 µs is 1717986.92 units
    // and becomes 1717987, while in milliseconds 0.4 becomes 0. In the last row 999.999 ms rounds
    // up to 1000 and carries into the seconds.
    const Case cases[] = {
        {{0, 500000}, 2208988800u, 2147483648u, 2208988800500},
        {{0, 400}, 2208988800u, 1717987u, 2208988800000},
        {{0, 0}, 2208988800u, 0u, 2208988800000},
        // 2036-02-07 06:28:16 UTC is where NTP era 0 wraps to 0.
        {{2085978496, 250000}, 0u, 1073741824u, 250},
        {{1700000000, 999999}, 3908988800u, 4294963001u, 3908988801000},
    };
    for (const Case& c : cases) {
        FixedWallClock clock(c.wall);
        const uint64_t ntp = clock.CurrentNtpTime();
        // Seconds are in the upper 32 bits; the cast on the next line keeps the lower 32, the
        // fraction.
        EXPECT_EQ(static_cast<uint32_t>(ntp >> 32), c.ntp_seconds) << c.wall.seconds;
        EXPECT_EQ(static_cast<uint32_t>(ntp), c.ntp_fraction) << c.wall.microseconds;
        EXPECT_EQ(clock.CurrentNtpInMilliseconds(), c.ntp_ms) << c.wall.seconds;
    }
}

TEST(RealTimeClockTest, MonotonicTimeAgreesAndNeverDecreases) {
    RealTimeClock* clock = GetRealTimeClock();
    ASSERT_EQ(clock, GetRealTimeClock());
    // The starting values come from the free functions, so the first comparison in the loop also
    // shows that the clock object uses the same time base.
    int64_t last_ms = TimeMillis();
    int64_t last_us = TimeMicros();
    for (int i = 0; i < 10000; ++i) {
        const int64_t ms = clock->TimeInMilliseconds();
        const int64_t us = clock->TimeInMicroseconds();
        // Equality is allowed because many reads fall within one tick.
        ASSERT_GE(ms, last_ms);
        ASSERT_GE(us, last_us);
        last_ms = ms;
        last_us = us;
    }
    // The two reads happen one after the other, so a millisecond boundary may lie between them.
    EXPECT_LE(TimeDiff(TimeMicros() / 1000, TimeMillis()), 1);
    const TimeVal wall = clock->CurrentTimeVal();
    EXPECT_GT(wall.seconds, 1600000000);  // after 2020
    EXPECT_LT(wall.microseconds, 1000000);
}

TEST(CriticalSectionTest, RecursiveOwnerReleasesOnLastLeaveAndWaiterThenAcquires) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter();
    // This succeeds as a third entry by the same thread, so three Leave calls are needed to free
    // the lock.
    EXPECT_TRUE(cs.TryEnter());  // recursive
    std::atomic<bool> other_acquired{false};
    // Starts true, so seeing it false proves that the other thread has made its attempt and
    // failed.
    std::atomic<bool> try_from_other{true};
    Async other([&] {
        try_from_other = cs.TryEnter();
        cs.Enter();
        other_acquired = true;
        cs.Leave();
    });
    // The other thread gets past TryEnter, then blocks in Enter while the lock is held.
    ASSERT_TRUE(WaitUntil([&] { return !try_from_other; }));
    // Two of the three entries are undone here. The lock is still held once, so the waiting thread
    // must not have got in.
    cs.Leave();
    cs.Leave();
    EXPECT_FALSE(other_acquired.load());
    // The last Leave frees the lock and lets the blocked Enter return.
    cs.Leave();
    ASSERT_TRUE(other.Wait());
    EXPECT_TRUE(other_acquired);
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

TEST(CriticalSectionTest, ContendedIncrementsAreNotLost) {
    CriticalSection cs;
    // Deliberately not atomic: if the lock let two threads in together, increments could be lost
    // and the total would fall short of 4 * 20000 = 80000.
    int64_t counter = 0;  // guarded by cs only
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CritScope outer(&cs);
                // Leaving the inner scope must not free the lock, since the outer one still covers
                // the increment.
                CritScope inner(&cs);  // recursion under contention
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

TEST(DeviceStatusStoreTest, DefaultsStoredValuesAndSnapshot) {
    DeviceStatusStore store;
    DeviceStatus fresh;
    // Set beforehand to show that Fetch overwrites every flag instead of only raising some.
    fresh.mic_open = fresh.audio_disabled = fresh.video_disabled = true;  // cleared by Fetch
    fresh.Fetch(store);
    EXPECT_FALSE(fresh.mic_open || fresh.mic_interrupted || fresh.cam_open ||
                 fresh.audio_disabled || fresh.video_disabled || fresh.app_background ||
                 fresh.accompany_playing);

    // The last argument is the answer for a key that was never stored.
    EXPECT_TRUE(store.GetStatus(true, "never.set", true));
    EXPECT_FALSE(store.GetStatus(true, "never.set", false));
    EXPECT_EQ(store.SetStatus(true, kStatusCamOpen, true), 0);
    // The table stores "enabled" while the snapshot holds "disabled", so a stored false is read as
    // audio_disabled true. Video was never stored and counts as enabled.
    EXPECT_EQ(store.SetStatus(true, kStatusAudioEnable, false), 0);
    store.SetStatus(true, kStatusMicOpen, true);
    store.SetStatus(true, kStatusMicOpen, false);            // replaces
    store.SetStatusText(true, kStatusAppBackground, "yes");  // anything but "false" reads true
    // A stored false wins over the default of true.
    EXPECT_FALSE(store.GetStatus(true, kStatusMicOpen, true));
    EXPECT_FALSE(store.GetStatus(false, kStatusCamOpen, false));  // the spare table is separate

    DeviceStatus snapshot;
    snapshot.Fetch(store);
    EXPECT_TRUE(snapshot.cam_open);
    EXPECT_TRUE(snapshot.audio_disabled);
    EXPECT_FALSE(snapshot.video_disabled);
    EXPECT_FALSE(snapshot.mic_open);
    EXPECT_TRUE(snapshot.app_background);
    EXPECT_EQ(&DeviceStatusStore::Instance(), &DeviceStatusStore::Instance());
}

TEST(RandomTest, SeedIsKeptAndSequencesAreReproducible) {
    Random a(12345);
    Random b(12345);
    // Before the first draw the state is the seed itself.
    EXPECT_EQ(a.state(), 12345u);
    std::set<uint32_t> zero_seed_values;
    Random z(0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.Rand(), b.Rand());
        zero_seed_values.insert(z.Rand());
        const uint32_t bounded = a.Rand(10, 20);
        // The result is not needed, but the draw keeps b in step with a for the comparison in the
        // next round.
        b.Rand(10, 20);
        ASSERT_GE(bounded, 10u);
        ASSERT_LE(bounded, 20u);
    }
    // A generator stuck on one value would leave a single entry; the margin allows for a few
    // chance repeats among 100 draws.
    EXPECT_GT(zero_seed_values.size(), 95u);  // seed 0 does not get stuck
    // With the bounds reversed the lower-bound argument comes back.
    EXPECT_EQ(a.Rand(7, 3), 7u);
}

TEST(ThreadIdentityTest, NamesAndHandles) {
    std::string full;
    std::string kernel;
    bool same_thread_equal = false;
    bool other_equal = true;
    const PlatformThreadRef main_ref = CurrentThreadRef();
    // Runs on a separate thread so that renaming does not affect the test's own thread. The plain
    // variables may be read after the join.
    std::thread t([&] {
        SetCurrentThreadName("a_rather_long_worker_name");
        full = platform::CurrentThreadName();
        kernel = platform::KernelThreadName();
        same_thread_equal = IsThreadRefEqual(CurrentThreadRef(), CurrentThreadRef());
        other_equal = IsThreadRefEqual(CurrentThreadRef(), main_ref);
    });
    t.join();
    EXPECT_EQ(full, "a_rather_long_worker_name");
    // Linux keeps at most 15 characters of a thread name, while the platform layer still returns
    // the full one.
    EXPECT_EQ(kernel, "a_rather_long_w");
    EXPECT_TRUE(same_thread_equal);
    EXPECT_FALSE(other_equal);
}

}  // namespace
}  // namespace avbase
