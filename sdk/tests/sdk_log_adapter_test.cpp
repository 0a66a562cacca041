// The log adapter and ZanfoVideoSDKInfo's log settings: the level table and what each level does to
// module 3, lines written as they are whatever their texts, the upload range asked of the logger,
// and the start on a fresh process (run as children, since it happens once per process).
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/base/TimeUtils.h"
#include "engine/core/log/LogManager.h"
#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/LogUploadExecutor.h"
#include "engine/core/log/LogUploadSettings.h"
#include "engine/core/log/RemoteLoggerConfig.h"
#include "platform/DataRoot.h"
#include "sdk/native/NerboLogAdapter.h"
#include "sdk/native/NerboLogObserver.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using umb_logger::LogConfig;
using umb_logger::LogManager;
using zanfo::ZanfoVideoSDKInfo;
using zerivo::nerbo::NerboLogAdapter;

// Drives the log adapter through its own functions and through ZanfoVideoSDKInfo, then reads the
// effect back in two ways: from the live configuration that LogAdapterModule() returns, and from
// captured lines picked out by tag with LogAdapterLines(). The level belongs to the whole process
// and outlives a test, so tests that look for lines set the level they need first. The
// fresh-process tests are disabled in a normal run; StartOnAFreshProcess starts this same binary
// again for each of them, because Start() takes effect once per process.
constexpr const char* kLogAdapterTag = "NerboLogAdapter";
// The level that switches the module off: with it set, even an error line is not written.
constexpr int32_t kLogAdapterNone = umb_logger::kLevelNone;

// Returns a reference to the configuration in use, so a test can change it behind the adapter's
// back as well as read it.
LogConfig& LogAdapterModule() {
    return LogManager::GetInstance().GetController(umb_logger::kModuleFramework)->GetConfig();
}

// The lines of the capture with the tag.
std::vector<umb_logger::LogLine> LogAdapterLines(const testkit::UmbLogCapture& capture,
                                                 const std::string& tag) {
    std::vector<umb_logger::LogLine> lines;
    for (const auto& line : capture.Lines()) {
        // Exact tag match, in the order of the capture. Lines are copied, so the result stays
        // usable after capture.Clear().
        if (line.tag == tag) lines.push_back(line);
    }
    return lines;
}

// Levels 2 to 6 map one to one onto the logger's levels, 7 shares error with 6, and the other
// values tried, the extremes of int32_t included, switch the module off. GetLevel() still returns
// the number as it was given, not the mapped one.
TEST(SdkLogAdapterTest, ProductLevelsSetModule3ToTheMappedLevel) {
    const struct {
        int32_t product;
        int32_t logger;
    } cases[] = {
        {2, umb_logger::kLevelVerbose}, {3, umb_logger::kLevelDebug}, {4, umb_logger::kLevelInfo},
        {5, umb_logger::kLevelWarning}, {6, umb_logger::kLevelError}, {7, umb_logger::kLevelError},
        {0, kLogAdapterNone},           {1, kLogAdapterNone},         {8, kLogAdapterNone},
        {-1, kLogAdapterNone},          {INT32_MIN, kLogAdapterNone}, {INT32_MAX, kLogAdapterNone},
    };
    testkit::UmbLogCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(NerboLogAdapter::ConvertLogLevel(c.product), c.logger) << c.product;
        nerbo_TesqoLogSetLevel(c.product);
        EXPECT_EQ(NerboLogAdapter::GetLevel(), c.product);
        EXPECT_EQ(LogAdapterModule().GetConsoleLevel(), c.logger) << c.product;
        EXPECT_EQ(LogAdapterModule().GetFileLevel(), c.logger) << c.product;
        // What the module admits follows: an error line is written unless the module is off.
        capture.Clear();
        // Printed at 6, which maps to error and so passes any mapped level from verbose to error.
        // A missing line therefore means the module is off.
        nerbo_TesqoLogPrint(6, "Probe", "probe.cpp", 1, "probe");
        EXPECT_EQ(LogAdapterLines(capture, "Probe").size(), c.logger == kLogAdapterNone ? 0u : 1u)
            << c.product;
    }
}

// The public setter stores 1 as 7 and keeps other values as given, even those that switch writing
// off. The value that logLevel() returns and the level the module uses are checked apart.
TEST(SdkLogAdapterTest, SetLogLevelTakesOneForSevenAndSwitchesOffOthers) {
    // Cut to 32 bits, (1 << 32) | 6 would be 6 and would let errors through. It must be judged on
    // its full width and switch the module off.
    const struct {
        int64_t given;
        int64_t stored;
        int32_t logger;
    } cases[] = {
        {1, 7, umb_logger::kLevelError},
        {2, 2, umb_logger::kLevelVerbose},
        {0, 0, kLogAdapterNone},
        {6, 6, umb_logger::kLevelError},
        {8, 8, kLogAdapterNone},
        // Beyond 32 bits nothing wraps onto a level that writes.
        {(int64_t{1} << 32) | 6, (int64_t{1} << 32) | 6, kLogAdapterNone},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), kLogAdapterNone},
    };
    testkit::UmbLogCapture capture;
    for (const auto& c : cases) {
        ZanfoVideoSDKInfo::setLogLevel(c.given);
        EXPECT_EQ(ZanfoVideoSDKInfo::logLevel(), c.stored) << c.given;
        EXPECT_EQ(LogAdapterModule().GetConsoleLevel(), c.logger) << c.given;
        EXPECT_EQ(LogAdapterModule().GetFileLevel(), c.logger) << c.given;
        // The debug level must touch neither the stored public level nor the module. 2 would show
        // up as verbose if it did, except in the row that is already verbose.
        ZanfoVideoSDKInfo::setDebugLogLevel(2);
        EXPECT_EQ(ZanfoVideoSDKInfo::logLevel(), c.stored) << c.given;
        EXPECT_EQ(LogAdapterModule().GetFileLevel(), c.logger) << c.given;
    }

    // Switching off is told while the module still writes.
    ZanfoVideoSDKInfo::setLogLevel(5);
    // Drops the lines of the earlier level changes, so that the count below covers the switch to 8
    // alone.
    capture.Clear();
    ZanfoVideoSDKInfo::setLogLevel(8);
    const auto lines = LogAdapterLines(capture, kLogAdapterTag);
    // Had the new level been applied before the warning was logged, the module would already be
    // off and this would find no line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelWarning);
    EXPECT_NE(lines[0].body.find("(nerbo_log_adapter:"), std::string::npos) << lines[0].body;
    EXPECT_NE(lines[0].body.find("log level 8 is not 2..7"), std::string::npos) << lines[0].body;
    // Leaves the module writing again, as the level stays in force after the test.
    ZanfoVideoSDKInfo::setLogLevel(5);
}

TEST(SdkLogAdapterTest, PrintWritesTheTextsAsTheyAreAndBoundsHostileOnes) {
    testkit::UmbLogCapture capture(umb_logger::kLevelVerbose);
    // Level 2 opens the module to verbose lines; with a higher one the "quiet" case would be
    // filtered out.
    nerbo_TesqoLogSetLevel(2);
    const std::string mib(1 << 20, 'm');
    const std::string longTag(1 << 20, 't');
    // A two-byte character across the cut is left out whole.
    const std::string accentTag = std::string(254, 'a') + "\xC3\xA9" + "tail";
    // The body ends in (file:line):[tag]message. The directory is dropped from the file, so
    // /src/sdk/a.cpp shows as a.cpp; a negative line number becomes 0; a null text counts as
    // empty, and an empty tag loses its brackets. Percent signs must come out unchanged, since a
    // message used as a format string would make %s and %n touch memory. Tags are held to 255
    // bytes: the accent occupies bytes 255 and 256, so the cut falls back to 254.
    const struct {
        int32_t level;
        const char* tag;
        const char* file;
        int32_t line;
        const char* message;
        int32_t wantLevel;
        std::string wantTag;
        std::string wantTail;  // how the body ends
    } cases[] = {
        {6, "Fmt", "/src/sdk/a.cpp", 12, "50%s %n %d%", umb_logger::kLevelError, "Fmt",
         "(a.cpp:12):[Fmt]50%s %n %d%"},
        {2, "V", "b.cpp", 1, "quiet", umb_logger::kLevelVerbose, "V", "(b.cpp:1):[V]quiet"},
        {4, "Neg", "c.cpp", -3, "negative line", umb_logger::kLevelInfo, "Neg",
         "(c.cpp:0):[Neg]negative line"},
        {5, nullptr, nullptr, 4, nullptr, umb_logger::kLevelWarning, "", "(:4):"},
        {5, "", "", 5, "", umb_logger::kLevelWarning, "", "(:5):"},
        {6, longTag.c_str(), "d.cpp", 6, "long tag", umb_logger::kLevelError, std::string(255, 't'),
         "]long tag"},
        {6, accentTag.c_str(), "e.cpp", 7, "accent", umb_logger::kLevelError, std::string(254, 'a'),
         "]accent"},
    };
    for (const auto& c : cases) {
        capture.Clear();
        NerboLogAdapter::Print(c.level, c.tag, c.file, c.line, c.message);
        const auto lines = capture.Lines();
        // One call must give one line, and lines[0] is read right after.
        ASSERT_EQ(lines.size(), 1u) << c.wantTail;
        EXPECT_EQ(lines[0].level, c.wantLevel) << c.wantTail;
        EXPECT_EQ(lines[0].module, umb_logger::kModuleFramework);
        EXPECT_EQ(lines[0].tag, c.wantTag) << c.wantTail;
        const std::string& body = lines[0].body;
        // Keeps the subtraction below from wrapping around when the body is shorter than the
        // expected tail. Only the tail is compared, because the body may start with a prefix that
        // the table does not describe. Failure output is held to 200 characters because of the
        // long texts.
        ASSERT_GE(body.size(), c.wantTail.size()) << body.substr(0, 200);
        EXPECT_EQ(body.substr(body.size() - c.wantTail.size()), c.wantTail) << body.substr(0, 200);
    }

    // A 1 MiB message and a 1 MiB file name: one bounded line.
    capture.Clear();
    // The file name has no slash, so dropping the directory does not shorten it and both texts
    // arrive at their full length.
    NerboLogAdapter::Print(6, "Big", mib.c_str(), 8, mib.c_str());
    auto lines = LogAdapterLines(capture, "Big");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].body.size(), 4096u);
    // The long text must be cut and not dropped: a run of at least 1000 characters survives within
    // the 4096 bytes.
    EXPECT_NE(lines[0].body.find(std::string(1000, 'm')), std::string::npos);

    // Unknown levels drop the line; the first drop of the process is told.
    capture.Clear();
    // 0 comes first, so the single warning names level 0 and the other four are dropped silently.
    // An earlier print with an unknown level in this process would already have used up the
    // warning.
    for (int32_t level : {0, 1, 8, -1, INT32_MAX}) {
        NerboLogAdapter::Print(level, "Unknown", "f.cpp", 9, "dropped");
    }
    EXPECT_TRUE(LogAdapterLines(capture, "Unknown").empty());
    lines = LogAdapterLines(capture, kLogAdapterTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelWarning);
    EXPECT_NE(lines[0].body.find("print level 0 is not 2..7"), std::string::npos) << lines[0].body;
    nerbo_TesqoLogSetLevel(4);
}

// The start and end of the adapter's "upload log" line; false when there is none.
bool LogAdapterUploadRange(const testkit::UmbLogCapture& capture, long long* start,
                           long long* end) {
    bool found = false;
    for (const auto& line : LogAdapterLines(capture, kLogAdapterTag)) {
        const size_t at = line.body.find("upload log uuid[");
        if (at == std::string::npos) continue;
        const size_t s = line.body.find("start[", at);
        if (s == std::string::npos) continue;
        // Both numbers have to parse for the line to count. The loop goes on after a match, so
        // with several such lines the last one decides.
        found = std::sscanf(line.body.c_str() + s, "start[%lld], end[%lld]", start, end) == 2;
    }
    return found;
}

// Local midnight as `date` gives it, in seconds.
long long LogAdapterDate(const std::string& when) {
    // The `date` command has to run in the zone set by UseZone(), which reaches it through the TZ
    // variable. A failure gives -1, and -1 * 1000 equals no start the tests expect.
    const auto r = testkit::RunCommand("date -d " + testkit::ShellQuote(when) + " +%s");
    return r.ok() ? std::atoll(r.output.c_str()) : -1;
}

// Runs in zones of no daylight saving, so `date` and the calendar agree on "days ago". The two
// zones lie far enough east and west that at any hour one of them has a date other than UTC's.
class SdkLogAdapterZoneTest : public ::testing::Test {
  protected:
    // POSIX zone strings count westward, so ZNF-13:45 is 13:45 ahead of UTC and ZNF+11:30 is 11:30
    // behind. From 10:15 UTC on, the first is already in the next day; before 11:30 UTC the second
    // is still in the previous one. The two spans overlap, so at least one zone always differs
    // from UTC's date.
    static constexpr const char* kZones[] = {"ZNF-13:45", "ZNF+11:30"};

    // Copies the value, because the pointer from getenv may go stale once setenv changes the
    // variable.
    void SetUp() override {
        had_ = std::getenv("TZ") != nullptr;
        if (had_) saved_ = std::getenv("TZ");
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        // setenv changes only the variable; tzset makes the C library's time functions take up the
        // new zone.
        tzset();
    }
    // An unset TZ is restored by unsetting it, not by writing an empty string, which would mean
    // UTC and not the system's zone. Upload is then switched off and the executor waited for, so
    // that requests queued here do not run on into the next test.
    void TearDown() override {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        LogAdapterModule().SetUploadEnabled(false);
        EXPECT_TRUE(umb_logger::UploadExecutor::GetInstance().WaitIdleForTesting(60000));
    }

  private:
    std::string saved_;
    // Tells an unset TZ from an empty one; saved_ means something only when this is true.
    bool had_ = false;
};

// For each zone and day count, reads the requested range from the adapter's log line and compares
// it with what `date` says. The module must therefore be writing when uploadLog() runs.
TEST_F(SdkLogAdapterZoneTest, UploadLogAsksFromLocalMidnightDaysAgoToNowAndAHundredSeconds) {
    testkit::UmbLogCapture capture;
    nerbo_TesqoLogSetLevel(3);
    // Day counts below 1 are treated as 1, so 0 and -7 both start at yesterday's midnight. INT_MAX
    // days reach back beyond 1970, and the start is held at 0.
    const struct {
        int32_t days;
        const char* from;  // `date` text of the start; null: 1970
    } cases[] = {
        {1, "yesterday 00:00"},  {0, "yesterday 00:00"},    {-7, "yesterday 00:00"},
        {2, "2 days ago 00:00"}, {30, "30 days ago 00:00"}, {INT_MAX, nullptr},
    };
    for (const char* zone : kZones) {
        UseZone(zone);
        for (const auto& c : cases) {
            capture.Clear();
            // Clock and midnight are read before and after the call, because the exact second at
            // which uploadLog() took the time is not known.
            const long long fromBefore = c.from ? LogAdapterDate(c.from) : 0;
            const int64_t before = avbase::util::CurrentTimeSeconds(0);
            ZanfoVideoSDKInfo::uploadLog(c.days);
            const int64_t after = avbase::util::CurrentTimeSeconds(0);
            const long long fromAfter = c.from ? LogAdapterDate(c.from) : 0;
            long long start = -1;
            long long end = -1;
            ASSERT_TRUE(LogAdapterUploadRange(capture, &start, &end)) << capture.Tail(5);
            // Midnight may pass between the two readings: either day is right then.
            EXPECT_TRUE(start == fromBefore * 1000 || start == fromAfter * 1000)
                << zone << ", " << c.days << " days: " << start << " vs " << fromBefore;
            // The range is in milliseconds and its end lies 100 seconds ahead: called at second
            // 1000, it would end at 1100000. The bounds come from the clock readings on either
            // side of the call.
            EXPECT_GE(end, (before + 100) * 1000) << zone << ", " << c.days;
            EXPECT_LE(end, (after + 100) * 1000) << zone << ", " << c.days;
            // The end is computed from whole seconds, so no milliseconds are left over.
            EXPECT_EQ(end % 1000, 0) << zone << ", " << c.days;
        }
    }
    // Asking for the future turns module 3's upload on.
    EXPECT_TRUE(LogAdapterModule().IsUploadEnabled());
    nerbo_TesqoLogSetLevel(4);
}

// A range that runs backwards must have no effect but one warning: nothing queued, nothing running
// and upload not switched on.
TEST(SdkLogAdapterTest, StartAfterEndOnlyWarns) {
    // Uploads of earlier tests must be finished first, or the queue and busy checks below would
    // see them.
    ASSERT_TRUE(umb_logger::UploadExecutor::GetInstance().WaitIdleForTesting(60000));
    testkit::UmbLogCapture capture;
    nerbo_TesqoLogSetLevel(2);
    // Switched off beforehand, so that the last check can show that the call did not turn it on.
    LogAdapterModule().SetUploadEnabled(false);
    nerbo_TesqoUploadLog(2000, 1000);
    const auto lines = LogAdapterLines(capture, kLogAdapterTag);
    ASSERT_EQ(lines.size(), 1u) << capture.Tail(5);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelWarning);
    EXPECT_NE(lines[0].body.find("(nerbo_log_adapter:"), std::string::npos) << lines[0].body;
    EXPECT_NE(lines[0].body.find("]upload log start time is bigger than end time"),
              std::string::npos)
        << lines[0].body;
    EXPECT_EQ(umb_logger::UploadExecutor::GetInstance().GetQueue().size(), 0u);
    EXPECT_FALSE(umb_logger::UploadExecutor::GetInstance().busy());
    EXPECT_FALSE(LogAdapterModule().IsUploadEnabled());
    nerbo_TesqoLogSetLevel(4);
}

// ---- A fresh process: run by SdkLogAdapterTest.StartOnAFreshProcess as children. ----

// What a child needs: its own data root, and the remote configuration asked where nobody listens.
class SdkLogAdapterFreshTest : public ::testing::Test {
  protected:
    // Runs before the test touches the logger, so that whatever the start creates goes under the
    // temporary root. The empty path is ruled out first, since TearDown uses an empty string to
    // undo the setting.
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        platform::SetDataRoot(root_.path());
        umb_logger::LogUploadSettings settings;
        settings.config_service_url = "http://127.0.0.1:9/config";
        umb_logger::SetLogUploadSettings(settings);
    }
    void TearDown() override {
        // A configuration request may still be running after the test body. It has to end before
        // the observer is removed, the manager reset and the data root taken away.
        EXPECT_TRUE(testkit::WaitUntil(
            [] { return !umb_logger::RemoteLogConfig::GetInstance().requesting(); },
            std::chrono::seconds(60)));
        LogManager::GetInstance().SetObserver(nullptr);
        LogManager::GetInstance().ResetForTesting();
        platform::SetDataRoot("");
    }

    // As a member it is created before SetUp and destroyed after TearDown, so the directory
    // outlasts the logger's use of it.
    testkit::TempDir root_{"sdk_log_fresh"};
};

// Needs a process in which nothing has set a level or started the adapter, as it checks the
// defaults first. The public level starts at 5 and the adapter's own at 4, two separate values.
TEST_F(SdkLogAdapterFreshTest, DISABLED_StartConfiguresModule3Once) {
    // Before anything: the public level, the adapter's own level, no folder, no uuid.
    EXPECT_EQ(ZanfoVideoSDKInfo::logLevel(), 5);
    EXPECT_EQ(NerboLogAdapter::GetLevel(), 4);
    EXPECT_EQ(ZanfoVideoSDKInfo::logPath(), "");
    ASSERT_EQ(umb_stat::GetCommonStatManager(), nullptr);
    EXPECT_EQ(ZanfoVideoSDKInfo::logUUID(), "");
    // Settings the start must overturn.
    LogConfig& config = LogAdapterModule();
    // Each value is the opposite of what the start must leave behind, so a setting that Start()
    // skipped would show.
    config.SetConsoleEnabled(false);
    config.SetFileEnabled(false);
    config.SetUploadEnabled(true);
    config.SetShowUptime(false);
    config.SetShowPidTid(false);
    LogManager::GetInstance().GetGlobalConfig().SetRemoteConfigEnabled(false);

    // Racing callers: one starts, the others return at once.
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Start() returns true just to the caller that did the work, so the sum over four threads
        // must be 1. The counter is atomic because the threads add to it at the same time.
        threads.emplace_back([&started] { started += NerboLogAdapter::Start() ? 1 : 0; });
    }
    // Joined before the checks, so that the configuration is read after the starting thread has
    // finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_FALSE(NerboLogAdapter::Start());

    EXPECT_TRUE(config.IsConsoleEnabled());
    EXPECT_TRUE(config.IsFileEnabled());
    EXPECT_FALSE(config.IsUploadEnabled());
    // Info is the mapping of the adapter's own default 4. The public default 5 would have given
    // warning, so the start does not apply it.
    EXPECT_EQ(config.GetConsoleLevel(), umb_logger::kLevelInfo);
    EXPECT_EQ(config.GetFileLevel(), umb_logger::kLevelInfo);
    EXPECT_TRUE(umb_logger::ShowUptime(umb_logger::kModuleFramework));
    EXPECT_TRUE(umb_logger::ShowPidTid(umb_logger::kModuleFramework));
    EXPECT_TRUE(LogManager::GetInstance().GetGlobalConfig().IsRemoteConfigEnabled());
    // The cast gives null both for a missing observer and for one of another type.
    EXPECT_NE(std::dynamic_pointer_cast<zerivo::nerbo::NerboLogObserver>(
                  LogManager::GetInstance().GetObserver()),
              nullptr);
    EXPECT_EQ(ZanfoVideoSDKInfo::logPath(),
              platform::DocumentsDir() + "/umb_logger/umb_logger/shortvideo");
    // Starting leaves the public level as it was, although the module now runs at info.
    EXPECT_EQ(ZanfoVideoSDKInfo::logLevel(), 5);
}

// The adapter must remember a level set before the start. The module is moved to error directly,
// so finding verbose afterwards proves that Start() applied the remembered 2 again.
TEST_F(SdkLogAdapterFreshTest, DISABLED_LevelSetBeforeStartIsApplied) {
    ZanfoVideoSDKInfo::setLogLevel(2);
    LogAdapterModule().SetConsoleLevel(umb_logger::kLevelError);
    LogAdapterModule().SetFileLevel(umb_logger::kLevelError);
    ASSERT_TRUE(NerboLogAdapter::Start());
    EXPECT_EQ(LogAdapterModule().GetConsoleLevel(), umb_logger::kLevelVerbose);
    EXPECT_EQ(LogAdapterModule().GetFileLevel(), umb_logger::kLevelVerbose);
    // Later changes still reach the module: 1 is stored as 7, which maps to error.
    ZanfoVideoSDKInfo::setLogLevel(1);
    EXPECT_EQ(LogAdapterModule().GetFileLevel(), umb_logger::kLevelError);
}

std::string LogAdapterSelf() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives -1 and so an empty path, which the caller checks.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Starts one child per test, because a second test in the same child would find the adapter
// already started.
TEST(SdkLogAdapterTest, StartOnAFreshProcess) {
    const std::string self = LogAdapterSelf();
    ASSERT_FALSE(self.empty());
    for (const char* name :
         {"DISABLED_StartConfiguresModule3Once", "DISABLED_LevelSetBeforeStartIsApplied"}) {
        const auto r = testkit::RunCommand(
            testkit::ShellQuote(self) +
                " --zanfo_test_file=sdk_log_adapter_test.cpp --gtest_also_run_disabled_tests"
                " --gtest_filter=SdkLogAdapterFreshTest." +
                name,
            true);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        // gtest also exits with 0 when a filter matches nothing. Asking for the line with one
        // passed test catches a renamed test that the status alone would let through.
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << name << r.output;
    }
}

}  // namespace
