/*
 * Checks the text helpers behind statistics records and AggregationStatController, which folds
 * repeated calls with the same event and parameters into one summary record. The helper tests
 * compare tables and seeded random input with expected text. The controller tests feed Aggregate
 * and read what reaches the StatRecorder handed to the constructor. A pending task ends when its
 * threshold is met, when its delayed check finds the period over, or when the controller is
 * destroyed. The recorder is declared before the controller because that destructor still sends
 * into it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "telemetry/stat/AggregationStatController.h"
#include "telemetry/stat/StatUtils.h"
#include "testing/StatRecorder.h"

namespace umb_stat {
namespace {

using testkit::StatRecorder;
using Params = std::map<std::string, std::string>;
using Values = std::map<std::string, double>;

// Ten minutes in milliseconds, far longer than a test runs. With this period only the count
// threshold or the destructor can end a task, so timing plays no part in those tests.
constexpr uint32_t kLongPeriod = 600000;

// Waits until the recorder holds `count` events of `id`, up to a generous bound.
std::vector<StatRecorder::Event> WaitForEvents(const StatRecorder& recorder, uint32_t id,
                                               size_t count) {
    // The steady clock keeps the bound intact if the wall clock is changed during a run. On
    // timeout nothing fails here: the caller gets whatever has arrived and must assert the size
    // before it indexes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder.Events(id).size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return recorder.Events(id);
}

// The table fixes an asymmetry around whole numbers. A value just above one keeps the point after
// its zeros are trimmed, so 3.0000001 gives "3." and 1e-12 gives "0."; a value just below one
// prints as whole, so 4.9999999999 gives "5" and -1e-12 gives "0". Neither zero nor NaN shows a
// minus sign. Trimming every trailing point would break the first two rows.
TEST(NumberToStringTest, FormatsSummaryValues) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {4.9999999999, "5"},
        {-3.0, "-3"},
        {20.0, "20"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.125, "0.125"},
        {3.0000001, "3."},
        {1e-12, "0."},
        {-1e-12, "0"},
        {-0.0, "0"},
        {static_cast<double>(0.1f), "0.1"},
        {1.0 / 3.0, "0.333333"},
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2147483648"},
        // Whole numbers beyond int32 print exactly instead of wrapping.
        {2147483648.0, "2147483648"},
        {-3e9, "-3000000000"},
        {1e20, "100000000000000000000"},
        {3000000000.5, "3000000000.5"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberToString(c.value), c.text) << c.value;
    }
    // The largest double prints as its 309 exact digits.
    const std::string max_text = NumberToString(std::numeric_limits<double>::max());
    EXPECT_EQ(max_text.size(), 309u);
    EXPECT_EQ(std::strtod(max_text.c_str(), nullptr), std::numeric_limits<double>::max());
}

// Unlike NumberToString, this helper pads to the requested number of decimals and keeps the minus
// sign of a value that rounds to zero, as in "-0.000000".
TEST(FormatFixedTest, LocaleFreeFixedNotation) {
    EXPECT_EQ(FormatFixed(0.1, 6), "0.100000");
    EXPECT_EQ(FormatFixed(-1, 6), "-1.000000");
    EXPECT_EQ(FormatFixed(-0.0000001, 6), "-0.000000");
    // 2.5 lies exactly between 2 and 3, and the tie goes to the even neighbour, so rounding halves
    // up would fail here.
    EXPECT_EQ(FormatFixed(2.5, 0), "2");
    EXPECT_EQ(FormatFixed(1e20, 0), "100000000000000000000");
    EXPECT_EQ(FormatFixed(std::numeric_limits<double>::quiet_NaN(), 6), "nan");
    EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 6), "-inf");
}

// Six decimals are kept: any value reads back within half a millionth (and the rounding of the
// double itself), whole ones exactly.
TEST(NumberToStringTest, ReadsBackWithinTheKeptPrecision) {
    // The fixed seed makes each run draw the same values, so a failure can be reproduced.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The scale runs from -20 to 19. Non-negative scales multiply a whole number by a power of
        // two and stay whole, up to about 5.2e11; fractions come from the negative ones, with
        // steps as fine as 2^-20, about 9.5e-7.
        const int scale = static_cast<int>(random() % 40) - 20;
        double value = std::ldexp(static_cast<double>(random() % 2000001) - 1000000.0, scale);
        // Rounding a third of the values makes sure the exact branch below is also reached from
        // the negative scales.
        if (i % 3 == 0) value = std::round(value);
        const std::string text = NumberToString(value);
        const double back = std::strtod(text.c_str(), nullptr);
        if (value == std::round(value)) {
            EXPECT_EQ(back, value) << text;
        } else {
            // The gap to the next double covers the error of parsing the text back. The 5e-7 in
            // the tolerance is half of the last kept decimal place, the most that rounding to six
            // decimals can move a value.
            const double ulp = std::nextafter(std::fabs(value), INFINITY) - std::fabs(value);
            EXPECT_NEAR(back, value, 5e-7 + 2 * ulp) << text;
        }
        // A final zero is allowed only when there is no point: "20" passes, "2.50" does not.
        ASSERT_TRUE(text.back() != '0' || text.find('.') == std::string::npos) << text;
    }
}

TEST(SplitStringTest, UnlimitedPiecesJoinBackToTheText) {
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const size_t length = random() % 20;
        // One character in four is the delimiter on average, so leading, trailing and adjacent
        // delimiters all turn up. The backtick must pass through as ordinary text here.
        for (size_t k = 0; k < length; ++k) text += "ab_`"[random() % 4];
        const auto pieces = SplitString(text, "_", std::numeric_limits<uint32_t>::max(), nullptr);
        std::string joined;
        for (size_t k = 0; k < pieces.size(); ++k) joined += (k ? "_" : "") + pieces[k];
        EXPECT_EQ(joined, text);
        // A text with n delimiters has n + 1 pieces, which also covers the empty text: no
        // delimiter, one empty piece.
        EXPECT_EQ(pieces.size(), 1 + std::count(text.begin(), text.end(), '_'));
        // The limit cuts the list short and drops the rest instead of leaving it in the last
        // piece: "a_b_c" with limit 2 gives "a" and "b", not "b_c".
        const auto limited = SplitString(text, "_", 2, nullptr);
        ASSERT_EQ(limited.size(), std::min<size_t>(pieces.size(), 2));
        for (size_t k = 0; k < limited.size(); ++k) EXPECT_EQ(limited[k], pieces[k]);
    }
}

// The delimiter string is a set of single characters, so ",;" splits at either one, and an empty
// set never splits. A limit of 0 still yields the first piece. The last row passes explicit
// lengths because a plain literal would end at its NUL, and NUL has to work both as text and as
// delimiter.
TEST(SplitStringTest, SplitsAtAnyDelimiterWithinTheLimit) {
    constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();
    const struct {
        std::string text;
        std::string delimiters;
        uint32_t max_count;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a_b_c", "_", kNoLimit, {"a", "b", "c"}},
        {"a_b_c", "_", 2, {"a", "b"}},
        {"a_b_c", "_", 0, {"a"}},
        {"a__b", "_", kNoLimit, {"a", "", "b"}},
        {"a_", "_", kNoLimit, {"a", ""}},
        {"_", "_", kNoLimit, {"", ""}},
        {"", "_", kNoLimit, {""}},
        {"a,b;c", ",;", kNoLimit, {"a", "b", "c"}},
        {"a_b", "", kNoLimit, {"a_b"}},
        {std::string("x\0y", 3), std::string("\0", 1), kNoLimit, {"x", "y"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        // The callback must see the same pieces in the same order as the returned vector, and
        // passing none must leave the result unchanged.
        const auto pieces = SplitString(c.text, c.delimiters, c.max_count,
                                        [&](const std::string& piece) { seen.push_back(piece); });
        EXPECT_EQ(pieces, c.pieces) << c.text << " limit " << c.max_count;
        EXPECT_EQ(seen, c.pieces) << c.text;
        EXPECT_EQ(SplitString(c.text, c.delimiters, c.max_count, nullptr), c.pieces);
    }
}

TEST(GetRecordBytesTest, SumsKeyAndValueLengths) {
    StatRecord record;
    EXPECT_EQ(GetRecordBytes(record), 0u);
    // The total counts bytes, not characters, and adds nothing for separators: 2 + 3, 0 + 1, 1 +
    // 0, and 2 + 1 for the last pair, whose key is one accented letter stored as two UTF-8 bytes.
    record.params = {{"ab", "cde"}, {"", "x"}, {"k", ""}, {"\xC3\xA9", "1"}};
    EXPECT_EQ(GetRecordBytes(record), 5u + 1u + 1u + 3u);
}

// Sorting by parameter name makes the key independent of the order in which a caller lists the
// parameters; otherwise equal calls would end up in separate tasks. Without parameters the key is
// the bare signed id, with no trailing separator.
TEST(AggregationTest, HashKeyJoinsEventAndParametersInKeyOrder) {
    EXPECT_EQ(AggregationStatController::MakeHashKey(5, {{"b", "x"}, {"a", "1"}}), "5`a`1`b`x");
    EXPECT_EQ(AggregationStatController::MakeHashKey(-1, {}), "-1");
}

TEST(AggregationTest, ThreeValuesBecomeOneSummaryRecord) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 1);
    const Params params = {{"scene", "edit"}};
    controller.Aggregate(700, params, {{"t", 10}}, StatPriority::kHigh, kLongPeriod, 3);
    controller.Aggregate(700, params, {{"t", 20}}, StatPriority::kLow, kLongPeriod, 3);
    EXPECT_TRUE(recorder.Events(700).empty());
    controller.Aggregate(700, params, {{"t", 30}}, StatPriority::kLow, kLongPeriod, 3);

    // The events are read without waiting, so the call that reaches the threshold must send the
    // record before it returns.
    const auto events = recorder.Events(700);
    ASSERT_EQ(events.size(), 1u);
    // The whole map is compared, so an extra field fails as well. The parameters are copied in as
    // they are, and each value name expands into five fields: 10, 20 and 30 give count 3, average
    // 60 / 3 = 20, and 30 as both the largest and the latest value.
    const Params expected = {{"scene", "edit"}, {"t_c", "3"},    {"t_avg", "20"},
                             {"t_max", "30"},   {"t_min", "10"}, {"t_cur", "30"}};
    EXPECT_EQ(events[0].fields, expected);
    EXPECT_EQ(events[0].priority, StatPriority::kHigh);  // from the call that made the task
    EXPECT_EQ(controller.PendingCount(), 0u);

    // The next call with the key starts a new task.
    controller.Aggregate(700, params, {{"t", 1}}, StatPriority::kLow, kLongPeriod, 3);
    EXPECT_EQ(controller.PendingCount(), 1u);
}

// The call that creates a task is also checked against the threshold, so a count of 1 never leaves
// anything pending.
TEST(AggregationTest, CountThresholdOfOneEmitsAtOnce) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 2);
    controller.Aggregate(701, {{"k", "v"}}, {{"x", 2.5}}, StatPriority::kLow, kLongPeriod, 1);
    const auto events = recorder.Events(701);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at("x_avg"), "2.5");
    EXPECT_EQ(events[0].fields.at("x_c"), "1");
}

TEST(AggregationTest, DestructionSendsOneRecordPerPendingTask) {
    StatRecorder recorder;
    {
        // The inner scope ends the controller's life before the recorder is read, so the two
        // records below can only come from its destructor.
        AggregationStatController controller(&recorder, 3);
        // Tasks are told apart by parameters, not by event id alone, so k=a and k=b stay separate.
        // Each value name keeps its own count: x gets 1 and 3 for an average of 2, while y is
        // counted once.
        controller.Aggregate(702, {{"k", "a"}}, {{"x", 1}, {"y", 5}}, StatPriority::kLow,
                             kLongPeriod, 10);
        controller.Aggregate(702, {{"k", "a"}}, {{"x", 3}}, StatPriority::kLow, kLongPeriod, 10);
        controller.Aggregate(702, {{"k", "b"}}, {{"x", 7}}, StatPriority::kLow, kLongPeriod, 10);
        EXPECT_EQ(controller.PendingCount(), 2u);
        EXPECT_TRUE(recorder.Events(702).empty());
    }
    const auto events = recorder.Events(702);
    ASSERT_EQ(events.size(), 2u);
    // Key order: the task of k=a first. y was missing from one of its two calls.
    EXPECT_EQ(events[0].fields.at("k"), "a");
    EXPECT_EQ(events[0].fields.at("x_c"), "2");
    EXPECT_EQ(events[0].fields.at("x_avg"), "2");
    EXPECT_EQ(events[0].fields.at("y_c"), "1");
    EXPECT_EQ(events[1].fields.at("k"), "b");
    EXPECT_EQ(events[1].fields.at("x_cur"), "7");
}

TEST(AggregationTest, IgnoresIncompleteCalls) {
    StatRecorder recorder;
    {
        AggregationStatController controller(&recorder, 4);
        // Each call lacks one thing: parameters, values, a period, a count. The first three use a
        // threshold of 1, so had one been accepted it would have sent a record at once.
        controller.Aggregate(703, {}, {{"x", 1}}, StatPriority::kLow, kLongPeriod, 1);
        controller.Aggregate(703, {{"k", "v"}}, {}, StatPriority::kLow, kLongPeriod, 1);
        controller.Aggregate(703, {{"k", "v"}}, {{"x", 1}}, StatPriority::kLow, 0, 1);
        controller.Aggregate(703, {{"k", "v"}}, {{"x", 1}}, StatPriority::kLow, kLongPeriod, 0);
        EXPECT_EQ(controller.PendingCount(), 0u);
    }
    EXPECT_TRUE(recorder.Events(703).empty());
}

TEST(AggregationTest, NonFiniteValuesAreDroppedAndHugeOnesStayFinite) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only non-finite values: nothing to aggregate.
    controller.Aggregate(704, {{"k", "v"}}, {{"x", nan}, {"y", -inf}}, StatPriority::kLow,
                         kLongPeriod, 1);
    EXPECT_EQ(controller.PendingCount(), 0u);
    EXPECT_TRUE(recorder.Events(704).empty());

    const double big = std::numeric_limits<double>::max();
    // Bad values are dropped one by one, not with their whole call: x is lost both times and gets
    // no fields, while big still counts three times and completes the task.
    controller.Aggregate(704, {{"k", "v"}}, {{"x", nan}, {"big", big}}, StatPriority::kLow,
                         kLongPeriod, 3);
    controller.Aggregate(704, {{"k", "v"}}, {{"x", inf}, {"big", big}}, StatPriority::kLow,
                         kLongPeriod, 3);
    controller.Aggregate(704, {{"k", "v"}}, {{"big", big}}, StatPriority::kLow, kLongPeriod, 3);
    const auto events = recorder.Events(704);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.count("x_c"), 0u);
    EXPECT_EQ(events[0].fields.at("big_c"), "3");
    // Three times the largest double overflows to infinity, so an average taken as a plain sum
    // divided by the count would fail. The result is compared as a ratio because an absolute
    // tolerance means nothing at this size.
    const double avg = std::strtod(events[0].fields.at("big_avg").c_str(), nullptr);
    EXPECT_TRUE(std::isfinite(avg));
    EXPECT_NEAR(avg / big, 1.0, 1e-12);
}

TEST(AggregationTest, PeriodAloneEmitsThroughTheDelayedCheck) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 6);
    // One call against a threshold of 1000 can't complete by count, and no later call comes to
    // notice that the 30 ms are over, so only a check scheduled by the controller itself can send
    // this record.
    controller.Aggregate(705, {{"k", "v"}}, {{"x", 4}}, StatPriority::kLow, 30, 1000);
    EXPECT_TRUE(recorder.Events(705).empty());
    const auto events = WaitForEvents(recorder, 705, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at("x_c"), "1");
    // Read with no further wait, so the task has to leave the pending set before its record
    // becomes visible.
    EXPECT_EQ(controller.PendingCount(), 0u);
}

TEST(AggregationTest, BothConditionsWaitForTheCount) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 7);
    const Params params = {{"k", "v"}};
    // Two calls fall before the 20 ms deadline, two after it, and the fifth completes the count.
    // With kBoth neither the elapsed period nor the count is enough alone, and a delayed check
    // that finds the count short must keep the task and its values.
    for (int i = 0; i < 2; ++i) {
        controller.Aggregate(706, params, {{"x", 1}}, StatPriority::kLow, 20, 5,
                             LogicOperator::kBoth);
    }
    // Past the deadline the delayed check has run and the third call checks again: the count is
    // still short.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    controller.Aggregate(706, params, {{"x", 1}}, StatPriority::kLow, 20, 5, LogicOperator::kBoth);
    controller.Aggregate(706, params, {{"x", 1}}, StatPriority::kLow, 20, 5, LogicOperator::kBoth);
    EXPECT_TRUE(recorder.Events(706).empty());
    controller.Aggregate(706, params, {{"x", 1}}, StatPriority::kLow, 20, 5, LogicOperator::kBoth);
    const auto events = recorder.Events(706);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at("x_c"), "5");
}

TEST(AggregationTest, DebugLinesDescribeTasksAndBadValuesAreLogged) {
    StatRecorder recorder;
    AggregationStatController controller(&recorder, 11);
    controller.SetDebugLog(true);
    // The line break in the value would let a parameter start a log line of its own. The log has
    // to show it as "?", which the searches below check in both the key and the parameter list.
    const Params params = {{"a", "1\nforged"}};
    testing::internal::CaptureStderr();
    controller.Aggregate(710, params, {{"t", 10}}, StatPriority::kLow, kLongPeriod, 2);
    controller.Aggregate(710, params, {{"t", std::numeric_limits<double>::quiet_NaN()}},
                         StatPriority::kLow, kLongPeriod, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("AggregationStatController::Aggregate: hashKey: 710`a`1?forged -  "
                       "[a=1?forged , ], [t=1, 10.000000, 10.000000, 10.000000, 10.000000 ; ]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("AggregationStatController::TryStat: hashKey: 710`a`1?forged"),
              std::string::npos);
    EXPECT_NE(log.find("event 710 value t is not finite"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nforged"), std::string::npos);
    // Had the NaN counted as a second value, the threshold of 2 would have closed the task; it is
    // still pending, so the bad value was left out.
    EXPECT_EQ(controller.PendingCount(), 1u);
}

// With a null recorder the finished record has nowhere to go, yet the task must still be removed,
// or pending tasks would pile up.
TEST(AggregationTest, WithoutManagerTasksAreConsumed) {
    AggregationStatController controller(nullptr, 8);
    controller.Aggregate(707, {{"k", "v"}}, {{"x", 1}}, StatPriority::kLow, kLongPeriod, 1);
    EXPECT_EQ(controller.PendingCount(), 0u);
}

TEST(AggregationTest, ConcurrentCallersLoseNoValue) {
    StatRecorder recorder;
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    {
        AggregationStatController controller(&recorder, 9);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&controller, t] {
                for (int i = 0; i < kCalls; ++i) {
                    // The thread number's parity picks one of two keys, so four threads compete
                    // for each task. A key receives 4 * 500 = 2000 values: six records of 300 and
                    // a rest of 200 that the destructor sends.
                    controller.Aggregate(708, {{"k", std::to_string(t % 2)}}, {{"x", 1.0}},
                                         StatPriority::kLow, kLongPeriod, 300);
                }
            });
        }
        // The threads hold a reference to the controller, so they must finish before the scope
        // destroys it.
        for (auto& thread : threads) thread.join();
    }
    uint64_t total = 0;
    for (const auto& event : recorder.Events(708)) {
        // Only the sum of the counts is compared, since how the values split into records is not
        // what matters here. A value lost or counted twice at the moment a task closes would move
        // the total away from 4000.
        total += std::stoull(event.fields.at("x_c"));
        EXPECT_EQ(event.fields.at("x_avg"), "1");
    }
    EXPECT_EQ(total, static_cast<uint64_t>(kThreads * kCalls));
}

TEST(AggregationTest, DelayedChecksAfterDestructionDoNothing) {
    StatRecorder recorder;
    for (int i = 0; i < 20; ++i) {
        auto controller = std::make_unique<AggregationStatController>(&recorder, 10);
        // Periods of 1 to 3 ms, and a 1 ms pause in odd rounds only, let the delayed check fall
        // before, during or after the destruction.
        controller->Aggregate(709, {{"k", std::to_string(i)}}, {{"x", 1}}, StatPriority::kLow,
                              1 + i % 3, 1000);
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        controller.reset();
    }
    // Leaves checks that are still scheduled time to run after their controller is gone; a second
    // record for some task would push the count above 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Every task was emitted exactly once: by its delayed check or by the destructor.
    EXPECT_EQ(recorder.Events(709).size(), 20u);
}

}  // namespace
}  // namespace umb_stat
