// The recorder's statistics: elapsed-time counting with its slow threshold, success rates, value
// ranges, and the key tables the recorder attaches to its stop events, measured on a stepped host
// clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/record/ZanfoElapsedTimeStat.h"
#include "api/record/ZanfoHostTime.h"
#include "api/record/ZanfoRecordEncoderStat.h"
#include "api/record/ZanfoRecordRenderStat.h"
#include "api/record/ZanfoRecordStat.h"
#include "api/record/ZanfoSteppedHostTime.h"
#include "api/record/ZanfoSuccessRateStat.h"
#include "api/record/ZanfoValueStat.h"

namespace zanfo {
namespace record_stat_test {

// The dictionary as "key=value" texts, in order.
std::vector<std::string> Texts(const ZanfoParamDict& params) {
    std::vector<std::string> texts;
    // Iteration order is kept and each value is turned to text, so comparing whole lists checks
    // key order and number formatting as well as the values.
    for (const auto& [key, value] : params) texts.push_back(key + "=" + value.text());
    return texts;
}

// The host time source is global, so only tests that read the clock use this fixture; the plain
// RecordStat tests pass in their milliseconds directly.
class SteppedClock : public ::testing::Test {
  protected:
    // May be called again within a test to change the timebase. clock_ is replaced along with the
    // source, so later advances act on the clock that is being read.
    void install(ZanfoHostTimebase timebase) {
        clock_ = std::make_shared<ZanfoSteppedHostTime>(timebase);
        ZanfoHostTime::setSource(clock_);
    }
    // With the default timebase one tick counts as one nanosecond, which the tick amounts in the
    // tests rely on.
    void SetUp() override { install({}); }
    // Removes the stepped source so that it does not stay in place for tests that run later.
    void TearDown() override { ZanfoHostTime::setSource(nullptr); }

    std::shared_ptr<ZanfoSteppedHostTime> clock_;
};

TEST(RecordStat, ElapsedTimeCountsMeasurementsAgainstTheSlowThreshold) {
    struct Case {
        const char* name;
        uint64_t threshold;
        std::vector<uint64_t> marks;
        uint64_t total, time, slow, slowest;
        double avg;
    };
    // The average is total time over counted marks: 503 / 2 = 251.5 in the fourth row. In the last
    // row the two zeros are left out of the count too, giving (7 + 90 + 12) / 3 and not a division
    // by 5.
    const Case cases[] = {
        {"zero is not counted", 80, {0}, 0, 0, 0, 0, 0.0},
        {"above the threshold is slow", 80, {81}, 1, 81, 1, 81, 81.0},
        {"at the threshold is not slow", 80, {80}, 1, 80, 0, 80, 80.0},
        {"no threshold counts none slow", 0, {500, 3}, 2, 503, 0, 500, 251.5},
        {"slowest after a zero", 80, {0, 7, 90, 0, 12}, 3, 109, 1, 90, 109.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoElapsedTimeStat stat;
        stat.setSlowThresholdValue(c.threshold);
        for (uint64_t ms : c.marks) stat.markWithElapsedTime(ms);
        EXPECT_EQ(stat.totalCount(), c.total);
        EXPECT_EQ(stat.totalTime(), c.time);
        EXPECT_EQ(stat.slowCount(), c.slow);
        EXPECT_EQ(stat.slowestTime(), c.slowest);
        EXPECT_DOUBLE_EQ(stat.avgTime(), c.avg);
    }
}

TEST_F(SteppedClock, ElapsedTimeMeasuresFromBeginToEnd) {
    ZanfoElapsedTimeStat stat;
    stat.markEnd();  // nothing running
    EXPECT_EQ(stat.totalCount(), 0u);

    stat.markBegin();
    // A begin time of 0 means that nothing is running, so a running measurement must hold a
    // nonzero one.
    EXPECT_NE(stat.beginTime(), 0u);
    clock_->advanceMilliseconds(250);
    // 250 ms plus 999,999 ns is 250.999999 ms; rounding to nearest would give 251, truncation
    // gives 250.
    clock_->advanceTicks(999'999);  // under a millisecond more: truncated
    stat.markEnd();
    EXPECT_EQ(stat.beginTime(), 0u);
    EXPECT_EQ(stat.totalCount(), 1u);
    EXPECT_EQ(stat.totalTime(), 250u);

    stat.markBegin();
    clock_->advanceMilliseconds(40);
    // Cancel drops the running measurement, so the markEnd after it has nothing to close and the
    // count stays at 1.
    stat.markCancel();
    stat.markEnd();
    EXPECT_EQ(stat.totalCount(), 1u);

    // Shorter than a millisecond: not counted.
    stat.markBegin();
    // Half a millisecond truncates to 0, and a zero measurement is not counted.
    clock_->advanceTicks(500'000);
    stat.markEnd();
    EXPECT_EQ(stat.totalCount(), 1u);
}

TEST_F(SteppedClock, EndConvertsHostTicksThroughTheTimebase) {
    struct Case {
        ZanfoHostTimebase timebase;
        uint64_t ticks;
        uint64_t ms;
    };
    // Nanoseconds are ticks * numer / denom: 6,000,000 * 125 / 3 = 250,000,000 ns, or 250 ms. The
    // third row needs its final 7: 10,416,666,667 * 3 / 125 is just above 250,000,000 ns, while
    // one tick fewer falls just below it and would truncate to 249 ms.
    const Case cases[] = {
        {{1, 1}, 250'000'000, 250},
        {{125, 3}, 6'000'000, 250},  // 24 MHz ticks
        {{3, 125}, 10'416'666'667, 250},
        {{0, 0}, 5'000'000, 5},  // a zero timebase part reads as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timebase.numer) + "/" + std::to_string(c.timebase.denom));
        // Must come before Begin, so that the begin time and the end time are read from the same
        // clock.
        install(c.timebase);
        const uint64_t begin = ZanfoElapsedTimeStat::Begin();
        clock_->advanceTicks(c.ticks);
        EXPECT_EQ(ZanfoElapsedTimeStat::End(begin), c.ms);
        // A begin ahead of now gives 0.
        EXPECT_EQ(ZanfoElapsedTimeStat::End(ZanfoHostTime::now() + 1), 0u);
    }
    // A tick count whose product with the numerator passes 64 bits still converts; results
    // beyond 64 bits saturate.
    install({125, 3});
    // The largest tick count times 125 / 3 does not fit in 64 bits, so the result stays at the
    // maximum instead of wrapping.
    EXPECT_EQ(ZanfoHostTime::ticksToNanoseconds(std::numeric_limits<uint64_t>::max()),
              std::numeric_limits<uint64_t>::max());
    // 2^58 * 125 is close to 2^65 and overflows 64 bits, but a third of it fits again. The
    // expected value is therefore worked out in 128 bits, and the conversion must not saturate
    // here.
    EXPECT_EQ(ZanfoHostTime::ticksToNanoseconds(uint64_t{1} << 58),
              static_cast<uint64_t>((static_cast<unsigned __int128>(1) << 58) * 125 / 3));
}

TEST(RecordStat, SuccessRateAndValueRanges) {
    ZanfoSuccessRateStat rate;
    // With nothing marked the rate is 0, not the NaN that 0 / 0 would give.
    EXPECT_EQ(rate.successRate(), 0.0);
    EXPECT_EQ(rate.failCount(), 0u);
    rate.markSuccess();
    rate.markFail();
    rate.mark(true);
    rate.markSuccess();
    EXPECT_EQ(rate.totalCount(), 4u);
    EXPECT_EQ(rate.successCount(), 3u);
    EXPECT_EQ(rate.failCount(), 1u);
    EXPECT_DOUBLE_EQ(rate.successRate(), 0.75);

    struct Case {
        const char* name;
        std::vector<double> values;
        uint64_t count;
        double min, max, avg;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The 30 25 28 row would report a minimum of 0 if the range started from 0 instead of from the
    // first value. In the last row refused values do not enter the count either, so the average is
    // (24 + 30) / 2 = 27.
    const Case cases[] = {
        {"none", {}, 0, 0, 0, 0},
        {"30 25 28", {30, 25, 28}, 3, 25, 30, 83.0 / 3},
        {"negative first", {-4, 2}, 2, -4, 2, -1},
        {"not finite refused", {nan, 24, inf, -inf, 30}, 2, 24, 30, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZanfoValueStat stat;
        for (double v : c.values) stat.mark(v);
        EXPECT_EQ(stat.totalCount(), c.count);
        EXPECT_DOUBLE_EQ(stat.minValue(), c.min);
        EXPECT_DOUBLE_EQ(stat.maxValue(), c.max);
        EXPECT_DOUBLE_EQ(stat.avgValue(), c.avg);
    }
    ZanfoValueStat fps;
    for (double v : {30.0, 25.0, 28.0}) fps.mark(v);
    EXPECT_NEAR(fps.avgValue(), 27.67, 0.005);
}

TEST(RecordStat, RenderToParamReadsWithoutMaking) {
    ZanfoRecordRenderStat render;
    const std::vector<std::string> empty = {"airc=0", "mirc=0", "rfc=0", "rd=0", "src=0"};
    // The five basic keys are present from the start, while keys for a custom stat appear only
    // once that stat exists.
    EXPECT_EQ(Texts(render.toParam()), empty);
    EXPECT_EQ(Texts(render.toParam()), empty);  // reading made nothing

    // Calling an accessor creates the stat if needed. The inner one comes with a slow threshold of
    // 80 ms, the custom ones with none.
    EXPECT_EQ(render.inner()->slowThresholdValue(), 80u);
    EXPECT_EQ(render.customB2T()->slowThresholdValue(), 0u);
    // Sum 111 over 3 marks gives the average 37; only 81 is above 80, so src is 1.
    for (uint64_t ms : {10u, 81u, 20u}) render.inner()->markWithElapsedTime(ms);
    render.customB2T()->markWithElapsedTime(3);
    render.customB2T()->markWithElapsedTime(4);
    EXPECT_EQ(Texts(render.toParam()),
              (std::vector<std::string>{"airc=37", "mirc=81", "rfc=3", "rd=111", "src=1",
                                        "abtrc=3.5", "mbtrc=4"}));

    // The call alone creates this stat, so its keys now appear with zeros. They are listed ahead
    // of the B2T keys although that stat was made earlier: the order is fixed, not the order of
    // creation.
    render.customT2T();
    render.customB2B()->markWithElapsedTime(9);
    EXPECT_EQ(Texts(render.toParam()),
              (std::vector<std::string>{"airc=37", "mirc=81", "rfc=3", "rd=111", "src=1", "attrc=0",
                                        "mttrc=0", "abtrc=3.5", "mbtrc=4", "abbrc=9", "mbbrc=9"}));
}

TEST_F(SteppedClock, RecordStatResetRestartsEverything) {
    ZanfoRecordStat stat;
    // Before the first reset there is no render stat and no accept rate, so the table has only the
    // two capture counts, both 0.
    EXPECT_EQ(stat.render(), nullptr);
    EXPECT_EQ(stat.captureAcceptRate(), nullptr);
    EXPECT_EQ(Texts(stat.toParam()), (std::vector<std::string>{"acfc=0", "rcfc=0"}));

    stat.reset();
    ASSERT_NE(stat.render(), nullptr);
    ASSERT_NE(stat.captureAcceptRate(), nullptr);
    EXPECT_EQ(Texts(stat.toParam()), (std::vector<std::string>{"airc=0", "mirc=0", "rfc=0", "rd=0",
                                                               "src=0", "acfc=0", "rcfc=0"}));
    // acfc carries the successes and rcfc the failures of this rate, hence 2 and 1 below.
    stat.captureAcceptRate()->markSuccess();
    stat.captureAcceptRate()->markSuccess();
    stat.captureAcceptRate()->markFail();
    stat.render()->inner()->markWithElapsedTime(5);
    EXPECT_EQ(Texts(stat.toParam()), (std::vector<std::string>{"airc=5", "mirc=5", "rfc=1", "rd=5",
                                                               "src=0", "acfc=2", "rcfc=1"}));
    clock_->advanceMilliseconds(1500);
    // Duration runs from the last reset, which is why the second reset brings it back to 0 without
    // the clock moving.
    EXPECT_EQ(stat.durationInMS(), 1500u);

    const auto oldRender = stat.render();
    stat.reset();
    // Reset puts a new render stat in place rather than clearing the old one, so a pointer taken
    // earlier does not lead to the new counts and has to be fetched again.
    EXPECT_NE(stat.render(), oldRender);
    EXPECT_EQ(stat.durationInMS(), 0u);
    EXPECT_EQ(Texts(stat.toParam()), (std::vector<std::string>{"airc=0", "mirc=0", "rfc=0", "rd=0",
                                                               "src=0", "acfc=0", "rcfc=0"}));
}

TEST(RecordStat, EncoderToParam) {
    ZanfoRecordEncoderStat encoder;
    EXPECT_EQ(Texts(encoder.toParam()), (std::vector<std::string>{"aec=0", "mebqs=0"}));
    // Type, duration and bitrate difference are set but add no keys; only the average use time and
    // the cache frame maximum reach the table.
    encoder.setEncoderType(1);
    encoder.setDuration(3000);
    encoder.setBitrateDiff(-12);
    encoder.setAvgUseTime(7);
    // A negative value is passed on as it is, not clamped to 0.
    encoder.setMaxCacheFrame(-3);
    EXPECT_EQ(Texts(encoder.toParam()), (std::vector<std::string>{"aec=7", "mebqs=-3"}));
}

}  // namespace record_stat_test
}  // namespace zanfo
