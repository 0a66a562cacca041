#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/TimeCostCounter.h"
#include "engine/core/tests/task_test_helpers.h"

namespace avbase {
namespace {

using task_test::RtcLogCapture;

TEST(RtcLogTest, ConfiguredLogPrintsNothing) {
    ASSERT_EQ(RtcLogMinSeverity(), kRtcLsNone);
    int evaluated = 0;
    auto touch = [&] { return ++evaluated; };
    RTC_LOG(kRtcLsError) << touch();  // filtered before the stream is built
    EXPECT_EQ(evaluated, 0);
    // Without a capture the sink is standard error; with thresholds at 6 nothing reaches it.
    testing::internal::CaptureStderr();
    RtcLogPrintf(kRtcLsError, "hidden %d", 1);
    RTC_LOG(kRtcLsError) << "hidden too";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RtcLogTest, LineLayoutAndPrintfRules) {
    RtcLogCapture capture(kRtcLsInfo);
    RTC_LOG(kRtcLsWarning) << "value=" << 42;
    RtcLogPrintf(kRtcLsError, "three feeds %s\n\n\n", "x");
    RtcLogPrintf(kRtcLsInfo, "info");
    RtcLogPrintf(kRtcLsNone, "ignored severity");
    RtcLogPrintf(kRtcLsDebug, "ignored severity");
    RtcLogMessage(nullptr, 0, kRtcLsError).stream() << "no file";
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string time = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
    const std::string expected[] = {
        R"(\[W\] \(rtc_log_test\.cpp:\d+\): value=42\n)",
        R"(\[E\] \(logging:748\): three feeds x\n)",
        R"(\[I\] \(logging:742\): info\n)",
        R"(\[E\] no file\n)",
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(time + expected[i]))) << lines[i];
    }
}

TEST(RtcLogTest, PrintfCutsLongTexts) {
    RtcLogCapture capture(kRtcLsInfo);
    const std::string long_text(6000, 'a');
    RtcLogPrintf(kRtcLsInfo, "%s", long_text.c_str());
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const size_t body = lines[0].find("): ") + 3;
    EXPECT_EQ(lines[0].size() - body, 4089u + 1u);  // cut text plus its line feed
}

TEST(TimeCostCounterTest, SummarisesEveryTenSecondsThenStartsOver) {
    RtcLogCapture capture(kRtcLsInfo);
    TimeCostCounter counter;
    counter.SetName("encode");
    counter.Add(1000, 1005);  // 5
    counter.Add(3000, 3009);  // 9
    counter.Add(6000, 6007);  // 7
    EXPECT_EQ(capture.Lines().size(), 0u);
    EXPECT_EQ(counter.count(), 3);
    counter.Add(10990, 11000);  // 10; the window (from 1000) reaches 10000 ms
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(time_cost_counter:33): encode du:10000 cnt:4 sum:31 avg:7 max:10 "
                            "min:5"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(counter.count(), 0);
    counter.Add(11000, 11002);
    EXPECT_EQ(counter.min(), 2);
    EXPECT_EQ(counter.max(), 2);
    EXPECT_EQ(counter.sum(), 2);
}

TEST(TimeCostCounterTest, ScopedTimeCostAddsOneMeasurement) {
    TimeCostCounter counter;
    { ScopedTimeCost scoped(&counter); }
    EXPECT_EQ(counter.count(), 1);
    EXPECT_GE(counter.min(), 0);
}

}  // namespace
}  // namespace avbase
