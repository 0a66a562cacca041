// Process facts against /proc and uname, the command-name walk, the stored device id and the
// report time against strftime.

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/AppInfo.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashProcessInfo.h"
#include "testing/TestKit.h"

namespace {

using namespace umb_crash;

// Compares what the crash code says about its own process with values read independently at run
// time. The tests share process-wide state: the AppInfo settings, the facts object and the current
// device id. Calls therefore have an order: AppInfo is filled before PrepareProcessFacts, and
// GetProcessFacts shows what the last preparation stored. Small tables cover the plain conversions
// of names and times.
std::string ProcessTestReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CrashProcessInfoTest, ProcessInfoMatchesProc) {
    const ProcessInfo& info = GetProcessInfo();
    EXPECT_EQ(info.pid, ::getpid());
    EXPECT_EQ(info.ppid, ::getppid());
    std::string comm = ProcessTestReadAll("/proc/self/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The main thread's name may have been changed by another test; the process's is in stat.
    const std::string stat = ProcessTestReadAll("/proc/self/stat");
    // The name in stat stands in brackets and may itself hold brackets or spaces, hence the first
    // '(' and the last ')': "7 (a) b) S" gives "a) b".
    EXPECT_EQ(info.name, stat.substr(stat.find('(') + 1, stat.rfind(')') - stat.find('(') - 1));
    const uint64_t nowUs = NowMs() * 1000;
    EXPECT_GT(info.startTime, 0u);
    EXPECT_LE(info.startTime, nowUs);
    // It started no later than this library was loaded (the clock tick is 10 ms).
    EXPECT_LE(info.startTime, GetLaunchTimeMs() * 1000 + 10000);
}

TEST(CrashProcessInfoTest, DecodesCommandNames) {
    // The result is the longest run of whole UTF-8 characters from the start that fits 16 bytes.
    // Fourteen letters and a two-byte character fill 16 and stay; fifteen letters and the same
    // character need 17, so that character is dropped whole.
    const struct {
        // A std::string, not a char pointer, so that the case with an embedded NUL keeps its five
        // bytes.
        std::string bytes;
        std::string name;
    } cases[] = {
        {"zanfo_tests", "zanfo_tests"},
        {"\xEF\xBB\xBFname", "\xEF\xBB\xBFname"},  // the mark is kept
        {"caf\xC3\xA9-\xE6\x97\xA5", "caf\xC3\xA9-\xE6\x97\xA5"},
        {"ab\xE6\x97", "ab"},  // a cut sequence ends it
        {"ab\xC3x", "ab"},     // a bad continuation byte
        {"ab\xFFz", "ab"},     // an invalid lead
        {std::string("ab\0cd", 5), "ab"},
        {"0123456789abcdefXYZ", "0123456789abcdef"},  // 16 bytes at most
        {"0123456789abcd\xC3\xA9", "0123456789abcd\xC3\xA9"},
        {"0123456789abcde\xC3\xA9", "0123456789abcde"},  // would pass the 16th byte
        {"", ""},
        {"\x80", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeCommandName(c.bytes), c.name) << c.bytes;
}

TEST(CrashProcessInfoTest, DeviceIdIsCreatedOnceAndKept) {
    testkit::TempDir dir("crash_device_id");
    const std::string path = dir.File("crash_settings");
    {
        // The inner block closes the stream, so the text is in the file before the load reads it.
        // A key with an empty value counts as having no id.
        std::ofstream out(path);
        out << "OTHER=1\n" << kCrashDeviceIdKey << "=\n";
    }
    const std::string id = LoadCrashDeviceId(path);
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(GetCrashDeviceId(), id);
    EXPECT_EQ(ProcessTestReadAll(path),
              "OTHER=1\n" + std::string(kCrashDeviceIdKey) + "=" + id + "\n");
    EXPECT_EQ(LoadCrashDeviceId(path), id);
    {
        std::ofstream out(path);
        out << kCrashDeviceIdKey << "=stored-id\n";
    }
    // A stored value is taken as it is, with no check that it looks like a UUID.
    EXPECT_EQ(LoadCrashDeviceId(path), "stored-id");
    // No folder to write to: a new id for this process all the same.
    const std::string fresh = LoadCrashDeviceId(dir.File("missing/crash_settings"));
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, id);
}

TEST(CrashProcessInfoTest, FactsFromUnameProcAndAppInfo) {
    platform::AppInfo::Clear();
    platform::AppInfo::Set(platform::kAppIdentifierKey, "com.example.app");
    platform::AppInfo::Set(platform::kAppVersionKey, "42");
    PrepareProcessFacts();
    // A reference to the one shared object: after the second PrepareProcessFacts() the new short
    // version is seen through it.
    const ProcessFacts& facts = GetProcessFacts();
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_STREQ(facts.hardwareModel, names.machine);
    EXPECT_EQ(facts.osVersion, std::string("Linux ") + names.release + " (" + names.version + ")");
    EXPECT_EQ(facts.osVersion, OsVersionText());
    EXPECT_STREQ(facts.codeType, "X86-64");
    EXPECT_EQ(facts.process, GetProcessInfo().name + " [" + std::to_string(::getpid()) + "]");
    EXPECT_EQ(facts.parentProcess, "? [" + std::to_string(::getppid()) + "]");
    char exe[512] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_STREQ(facts.path, exe);
    EXPECT_STREQ(facts.identifier, "com.example.app");
    EXPECT_STREQ(facts.appVersion, "42");  // no short version: the bundle version
    EXPECT_STREQ(facts.bundleVersion, "42");
    platform::AppInfo::Set(platform::kAppShortVersionKey, "1.2.3");
    PrepareProcessFacts();
    EXPECT_STREQ(facts.appVersion, "1.2.3");
    platform::AppInfo::Clear();

    const double seconds = SecondsSinceLaunch(NowMs());
    EXPECT_GE(seconds, 0.0);
    // The process began before the launch mark, so the time since its start, turned from
    // microseconds into seconds, is the upper bound.
    EXPECT_LE(seconds, static_cast<double>(NowMs() * 1000 - facts.startTimeUs) * 1e-6);

    const struct {
        const char* machine;
        const char* type;
    } types[] = {{"x86_64", "X86-64"}, {"aarch64", "ARM-64"}, {"i686", "X86"},
                 {"armv7l", "ARM"},    {"ppc64le", "PPC"},    {"riscv64", "unSupport"},
                 {"", "unSupport"}};
    for (const auto& c : types) EXPECT_EQ(CodeTypeName(c.machine), c.type) << c.machine;
}

TEST(CrashProcessInfoTest, ReportTimeMatchesStrftime) {
    InitTimeZoneOffset();
    for (uint64_t ms : {uint64_t{0}, uint64_t{1}, uint64_t{951782400999}, uint64_t{1781234567890},
                        uint64_t{4102444799123}}) {
        struct tm record {};
        ASSERT_TRUE(SafeLocalTime(static_cast<int64_t>(ms / 1000), &record));
        char date[64];
        std::strftime(date, sizeof(date), "%F %X", &record);
        char zone[16];
        std::strftime(zone, sizeof(zone), "%z", &record);
        char expected[96];
        // Seconds and milliseconds are split by hand: 1781234567890 gives second 1781234567 and
        // ".890", and 1 gives ".001".
        std::snprintf(expected, sizeof(expected), "%s.%03d %s", date, static_cast<int>(ms % 1000),
                      zone);
        EXPECT_EQ(ReportTimeText(ms), expected);
    }
    char small[5];
    // Five bytes leave room for four characters and the terminator, which the returned count
    // leaves out. With size 0 nothing can be written.
    EXPECT_EQ(FormatReportTime(0, small, sizeof(small)), 4u);
    EXPECT_EQ(FormatReportTime(0, small, 0), 0u);
}

}  // namespace
