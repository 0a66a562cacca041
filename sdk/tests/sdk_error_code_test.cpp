// Public error codes: the translation table of the 0x40003000 family, every other code passing
// unchanged, one system-log line a call (standard error), and the two small companions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/native/TesqoError.h"
#include "sdk/public/ZanfoErrorCode.h"
#include "sdk/public/ZanfoErrorLogger.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

// The table as the public documentation gives it.
const std::map<int, int64_t>& ErrorCodeExpectedTable() {
    // Built on the first call and kept, with initialisation that the language makes safe between
    // threads. Each row pairs the engine codes that share a public code, and the lambda spreads
    // them into one entry per engine code.
    static const std::map<int, int64_t> table = [] {
        const std::vector<std::pair<std::vector<int>, int64_t>> rows = {
            {{0x40003000}, -20003004},
            {{0x40003002, 0x40003003, 0x40003083}, -20010004},
            {{0x40003010, 0x40003088}, -20002002},
            {{0x40003022, 0x40003023, 0x40003024, 0x40003073, 0x40003075, 0x40003078, 0x40003079,
              0x40003081, 0x40003085},
             -20004008},
            {{0x40003025, 0x40003029}, -20003013},
            {{0x40003026, 0x40003030}, -20003011},
            {{0x40003027, 0x40003031}, -20003012},
            {{0x40003032}, -20003014},
            {{0x40003035, 0x40003036, 0x40003050}, -20004005},
            {{0x40003042, 0x40003043, 0x40003044, 0x40003045, 0x40003046, 0x40003076}, -20004013},
            {{0x40003047, 0x40003048}, -20004009},
            {{0x40003049}, -20004010},
            {{0x40003051}, -20004006},
            {{0x40003077}, -20002003},
            {{0x40003080}, -20004011},
            {{0x40003084}, -20010002},
            {{0x40003086}, -20003010},
            {{0x40003087}, -20011022},
            {{0x40003097}, -20010003},
        };
        std::map<int, int64_t> out;
        for (const auto& [engineCodes, publicCode] : rows) {
            // emplace keeps the first entry, so an engine code listed in two rows would silently
            // stay with the earlier one.
            for (int engineCode : engineCodes) out.emplace(engineCode, publicCode);
        }
        return out;
    }();
    return table;
}

// Points file descriptor 2 at a file while it lives; Lines() restores it and gives what was
// written, one entry a line.
class ErrorCodeStderrFile {
  public:
    explicit ErrorCodeStderrFile(const std::string& path) : path_(path) {
        // Text still buffered goes to the old destination before the descriptor changes.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0) {
            dup2(file, STDERR_FILENO);
            // Descriptor 2 is now a duplicate that keeps the file open, so this one is no longer
            // needed.
            close(file);
        }
    }
    // Covers a test that leaves early without calling Lines().
    ~ErrorCodeStderrFile() { Restore(); }
    // A copy would hold the same saved descriptor and close it a second time.
    ErrorCodeStderrFile(const ErrorCodeStderrFile&) = delete;
    ErrorCodeStderrFile& operator=(const ErrorCodeStderrFile&) = delete;

    std::vector<std::string> Lines() {
        // The capture ends here: the file is complete before it is read, and gtest's own messages
        // go to the real standard error again.
        Restore();
        const std::string text = testkit::ReadFileText(path_);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "an unfinished last line";
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    void Restore() {
        // -1 means already restored, or that dup failed, so Lines() followed by the destructor
        // restores only once.
        if (saved_ < 0) return;
        // Buffered text has to reach the file before descriptor 2 is switched back.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// The expected line, with the spelling the logging code uses; correcting the word here alone would
// break the comparisons.
std::string ErrorCodeLine(int from, int64_t to) {
    return "ZanfoErrorCode tranlate from:" + std::to_string(from) + " to:" + std::to_string(to);
}

TEST(ZanfoErrorCodeTest, TranslatesEveryListedEngineCode) {
    testkit::TempDir dir("sdk_error_code");
    // Declared after the directory and therefore destroyed before it, so standard error is
    // restored while the file's directory still exists.
    ErrorCodeStderrFile capture(dir.File("stderr"));
    for (const auto& [engineCode, publicCode] : ErrorCodeExpectedTable()) {
        EXPECT_EQ(ZanfoErrorCode::code(engineCode), publicCode) << std::hex << engineCode;
    }
    // Counts the lines as well: one for each of the 41 codes.
    EXPECT_EQ(capture.Lines().size(), ErrorCodeExpectedTable().size());
}

TEST(ZanfoErrorCodeTest, PassesEveryOtherCodeUnchanged) {
    std::vector<int> unchanged;
    for (int engineCode = 0x40003000; engineCode <= 0x400030FF; ++engineCode) {
        if (!ErrorCodeExpectedTable().count(engineCode)) unchanged.push_back(engineCode);
    }
    // Fails if the table holds a code outside 0x40003000..0x400030FF: 256 codes less 41 listed
    // leaves 215.
    EXPECT_EQ(unchanged.size(), 256u - ErrorCodeExpectedTable().size());
    // Public codes handed back, the family's neighbours and the ends of int.
    for (const auto& [engineCode, publicCode] : ErrorCodeExpectedTable()) {
        // Public codes shared by several engine codes are added more than once; that does no harm,
        // as the line count below is compared with the number of calls.
        unchanged.push_back(static_cast<int>(publicCode));
    }
    for (int other : {0, 1, -1, 0x40002FFF, 0x40003100, 0x3000, -0x40003000, INT_MAX, INT_MIN}) {
        unchanged.push_back(other);
    }
    testkit::TempDir dir("sdk_error_code");
    ErrorCodeStderrFile capture(dir.File("stderr"));
    for (int code : unchanged) {
        EXPECT_EQ(ZanfoErrorCode::code(code), static_cast<int64_t>(code)) << std::hex << code;
    }
    EXPECT_EQ(capture.Lines().size(), unchanged.size());
}

TEST(ZanfoErrorCodeTest, WritesOneSystemLogLinePerCall) {
    testkit::TempDir dir("sdk_error_code");
    // 0x40003083 appears twice to show that a line is written for each call, not for each distinct
    // code. A listed code, an unlisted one and a public one are mixed.
    const std::vector<int> calls = {0x40003083, 0x40003028, -20004008,
                                    0x40003083, INT_MIN,    0x40003097};
    std::vector<std::string> expected;
    ErrorCodeStderrFile capture(dir.File("stderr"));
    for (int code : calls) expected.push_back(ErrorCodeLine(code, ZanfoErrorCode::code(code)));
    EXPECT_EQ(capture.Lines(), expected);
    // Written out in full, so that a mistake in ErrorCodeLine cannot hide one in the logged text.
    // 1073754243 is 0x40003083 in decimal.
    EXPECT_EQ(expected[0], "ZanfoErrorCode tranlate from:1073754243 to:-20010004");
    EXPECT_EQ(expected[1], "ZanfoErrorCode tranlate from:1073754152 to:1073754152");
}

TEST(ZanfoErrorCodeTest, LinesOfConcurrentCallersStayWhole) {
    testkit::TempDir dir("sdk_error_code");
    constexpr int kThreads = 8;
    // 256 calls take each thread through the whole family, so every expected line occurs 8 times
    // and 2048 are written in all.
    constexpr int kCallsEach = 256;
    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCallsEach; ++i) {
            const int code = 0x40003000 + i;
            const auto listed = ErrorCodeExpectedTable().find(code);
            ++expected[ErrorCodeLine(
                code, listed == ErrorCodeExpectedTable().end() ? code : listed->second)];
        }
    }
    ErrorCodeStderrFile capture(dir.File("stderr"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kCallsEach; ++i) ZanfoErrorCode::code(0x40003000 + i);
        });
    }
    // All threads finish before Lines() switches standard error back; a later write would miss the
    // file.
    for (auto& thread : threads) thread.join();
    std::map<std::string, int> seen;
    // Threads may interleave in any order, so lines are counted, not compared in sequence. A torn
    // or merged line would show up as an extra key.
    for (const std::string& line : capture.Lines()) ++seen[line];
    EXPECT_EQ(seen, expected);
}

TEST(ZanfoErrorCodeTest, TesqoErrorWidensWithoutTranslating) {
    testkit::TempDir dir("sdk_error_code");
    ErrorCodeStderrFile capture(dir.File("stderr"));
    // Includes listed codes such as 0x40003083, which ZanfoErrorCode::code would turn into
    // -20010004 but which must come back as they are.
    for (int code : {0x40003000, 0x40003083, -20004008, 0, INT_MIN, INT_MAX}) {
        EXPECT_EQ(TesqoError(code), static_cast<int64_t>(code)) << std::hex << code;
    }
    // No log line either, unlike ZanfoErrorCode::code.
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ZanfoErrorLoggerTest, KeepsTheCallbackAndNeverCallsIt) {
    ZanfoErrorLogger logger;
    EXPECT_FALSE(logger.logCb());
    logger.log("ignored", "with no callback");

    int calls = 0;
    std::string last;
    logger.setLogCb([&](const std::string& log, const std::string& errorDesc) {
        ++calls;
        last = log + "|" + errorDesc;
    });
    logger.log("export", "disk full");
    // log() ran with a callback set, yet the count stays 0.
    EXPECT_EQ(calls, 0);

    const ZanfoErrorLogger::LogCallback kept = logger.logCb();
    ASSERT_TRUE(kept);
    // Calling the returned callback directly shows that it is the one that was set, and that the
    // count of 0 was not due to a dead callback.
    kept("a", "b");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, "a|b");

    // Setting nullptr leaves an empty callback, which reads as false again.
    logger.setLogCb(nullptr);
    EXPECT_FALSE(logger.logCb());
}

}  // namespace
}  // namespace zanfo
