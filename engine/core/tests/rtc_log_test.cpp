/*
 * Checks the text that RTC log calls produce, first through the shared logger with its module
 * switches, then through a capture that sees timestamped lines, and finally through a time counter
 * that reports to the same log. The first test needs a logger nobody has configured yet, because
 * it asserts the closed state before it installs a capture. After that, captures are scoped
 * objects: log calls made while one is alive are read back from it in call order. The counter is
 * fed explicit start and end times, so its ten-second window passes without real waiting.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/rtc/RtcLog.h"
#include "engine/core/rtc/TimeCostCounter.h"
#include "engine/core/tests/task_test_helpers.h"
#include "testing/UmbLogCapture.h"

namespace avbase {
namespace {

using task_test::RtcLogCapture;

TEST(RtcLogTest, LinesAreLoggerLinesOfTheRtcModuleFilteredByItsSwitches) {
    // An unconfigured logger admits nothing: no stream is built, nothing reaches stderr.
    ASSERT_EQ(RtcLogMinSeverity(), kRtcLsNone);
    // Counts how often a stream operand is evaluated. Staying at 0 proves that RTC_LOG skips the
    // whole expression for a refused severity, so side effects in operands do not happen either.
    int evaluated = 0;
    auto touch = [&] { return ++evaluated; };
    RTC_LOG(kRtcLsError) << touch();
    EXPECT_EQ(evaluated, 0);
    testing::internal::CaptureStderr();
    RtcLogPrintf(kRtcLsError, "hidden %d", 1);
    RTC_LOG(kRtcLsError) << "hidden too";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testkit::UmbLogCapture capture;  // every module on at level 3
    EXPECT_EQ(RtcLogMinSeverity(), kRtcLsInfo);
    RTC_LOG(kRtcLsDebug) << touch();  // below the module's minimum: not built
    EXPECT_EQ(evaluated, 0);
    // The switch must take effect on the very next call: the warning is refused although the
    // minimum was info a moment earlier.
    umb_logger::SetModuleMinLevel(umb_logger::kModuleRtc, umb_logger::kLevelError);
    RTC_LOG(kRtcLsWarning) << touch();
    EXPECT_EQ(evaluated, 0);
    umb_logger::SetModuleMinLevel(umb_logger::kModuleRtc, umb_logger::kLevelInfo);

    RTC_LOG(kRtcLsError) << "value=" << 42;
    RtcLogPrintf(kRtcLsWarning, "printf %s\n\n", "x");
    RtcLogMessage(nullptr, 0, kRtcLsInfo).stream() << "no file";
    struct Expected {
        int32_t level;
        const char* body_end;  // a regex for the end of the body
    };
    // Rows follow the order of the three calls above. This layout has no space after the tag or
    // the colon, and the printf row expects its trailing line feeds to be gone.
    const Expected expected[] = {
        {umb_logger::kLevelError, R"(\[E\]\(rtc_log_test\.cpp:\d+\):value=42)"},
        {umb_logger::kLevelWarning, R"(\[W\]\(logging:745\):printf x)"},
        {umb_logger::kLevelInfo, R"(\[I\]no file)"},
    };
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].module, umb_logger::kModuleRtc);
        EXPECT_EQ(lines[i].level, expected[i].level);
        EXPECT_TRUE(
            std::regex_search(lines[i].body, std::regex(std::string(expected[i].body_end) + "$")))
            << lines[i].body;
    }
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
    // Six calls give four lines, because the kRtcLsNone and kRtcLsDebug calls add nothing.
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
    // The + 3 steps over "): ", so the prefix, whose length may vary, does not count towards the
    // limit.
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
    // The average is cut, not rounded: 31 / 4 is 7.75 and prints as 7.
    EXPECT_NE(lines[0].find("(time_cost_counter:33): encode du:10000 cnt:4 sum:31 avg:7 max:10 "
                            "min:5"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(counter.count(), 0);
    counter.Add(11000, 11002);
    EXPECT_EQ(counter.min(), 2);
    // The old maximum of 10 would still show here if the summary had not cleared it.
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
