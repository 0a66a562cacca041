// The crash report: the key-value layout, every section in order from a fault's prepared facts,
// the custom user info in key order, the log history (error lines only, absent while the ring's
// lock is held), the failures that write nothing, and no allocation while writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log/LogRing.h"
#include "engine/core/log/LogTypes.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashReportWriter.h"
#include "telemetry/crash/CrashThreads.h"
#include "testing/AllocationCounter.h"
#include "testing/TestKit.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Checks the text of a crash report and the helpers that build it inside a fault handler. The
// helpers are compared with allocating forms that give the reference text, and a counter shows
// that the important ones allocate nothing. For whole reports a fixture prepares one complete
// input, a file record and the log ring; a test alters part of that, writes the file and searches
// what it reads back. The dump context and the ring are process-wide, so the fixture resets both
// before and after a test.
#define CRASH_REPORT_TEST_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is looked for in an outer #elif first, because a preprocessor without it could not
// parse the call.
#define CRASH_REPORT_TEST_MALLOC_HOOK 1
#endif
#endif
#ifdef CRASH_REPORT_TEST_MALLOC_HOOK
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using namespace umb_crash;

// Logged at the sensitive level in SetUp and searched for in the finished report, where finding it
// would mean the line had leaked.
constexpr const char* kReportSecret = "tok-SECRET-7f3a";

#ifdef CRASH_REPORT_TEST_MALLOC_HOOK
// malloc calls that do not pass through operator new count too (the sanitizer's hook).
void ReportTestMallocHook(const volatile void*, size_t) {
    // Runs inside the allocator, so nothing here may allocate: that would enter the hook again.
    testkit::CountAllocation();
}
// The hooks are installed as a pair; frees are not counted, so this one is empty.
void ReportTestFreeHook(const volatile void*) {}
// Initializing this constant installs the hooks while the program's globals are set up, before a
// test runs. The value itself is not read.
[[maybe_unused]] const int kReportTestHooks =
    __sanitizer_install_malloc_and_free_hooks(ReportTestMallocHook, ReportTestFreeHook);
#endif

// Binary mode keeps the bytes as written. A file that cannot be opened reads as "", the same as an
// empty one.
std::string ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CrashReportFormatTest, KeyValuesAlignValuesAfterTheLongestKey) {
    struct Case {
        std::vector<std::string> list;
        std::string expected;
    };
    // Values start two columns after the longest key. "Process" has 7 characters, so they start at
    // column 9, and "Path:" with 5 gets four spaces. An empty value still leaves the padding, as
    // in "k: ".
    const Case cases[] = {
        {{}, ""},
        {{"A", "1"}, "A: 1\n"},
        {{"Process", "demo [7]", "Path", "/bin/demo"}, "Process: demo [7]\nPath:    /bin/demo\n"},
        {{"", "empty key", "k", ""}, ":  empty key\nk: \n"},
        {{"key", "v", "dangling"}, "key: v\n"},  // an odd last key is left out
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatKeyValues(c.list), c.expected);
        std::vector<CrashKeyValue> pairs;
        // Stopping at i + 1 drops an odd last key, as the list form does. The empty list gives
        // zero pairs and must write nothing.
        for (size_t i = 0; i + 1 < c.list.size(); i += 2) {
            pairs.push_back({c.list[i], c.list[i + 1]});
        }
        char buffer[256];
        // With -1 in place of a descriptor the text stays in the buffer, where Collected() can
        // return it.
        CrashTextWriter out(-1, buffer, sizeof(buffer));
        FormatKeyValues(out, pairs.data(), pairs.size());
        EXPECT_EQ(out.Collected(), c.expected) << "the fault-safe form lays out the same";
    }
    char buffer[64];
    CrashTextWriter out(-1, buffer, sizeof(buffer));
    const CrashKeyValue pairs[] = {{"ab", "1"}, {"c", "2"}};
    // The prefix is put before both keys, so it shifts the value column without changing the
    // alignment: "wk_ab: " and "wk_c:  " both take 7 characters.
    FormatKeyValues(out, pairs, 2, "wk_");
    EXPECT_EQ(out.Collected(), "wk_ab: 1\nwk_c:  2\n");
}

TEST(CrashReportFormatTest, WriterNumbersAndTimes) {
    char buffer[128];
    CrashTextWriter out(-1, buffer, sizeof(buffer));
    // INT64_MIN has no positive counterpart in 64 signed bits, so it catches a conversion that
    // simply negates. UINT64_MAX needs 20 digits.
    out.Dec(INT64_MIN).Char(' ').UDec(UINT64_MAX).Char(' ').Dec(-1).Char(' ');
    // The second argument of Hex is the least number of digits, the third asks for "0x". Micros
    // has to keep the zeros of the fraction: 3000042 is 3.000042, not 3.42.
    out.Hex(0, 16, true).Char(' ').Hex(0x1f, 0, false).Char(' ').Micros(3000042).Char(' ');
    // Padding goes after the text; the bar makes the two trailing spaces visible in the
    // comparison.
    out.Padded("ab", 4).Char('|');
    EXPECT_EQ(out.Collected(),
              "-9223372036854775808 18446744073709551615 -1 0x0000000000000000 1f 3.000042 ab  |");

    // Four bytes hold four characters, since the collected text goes by length and needs no
    // terminator. Longer text is cut and flagged.
    char small[4];
    CrashTextWriter cut(-1, small, sizeof(small));
    cut.Text("abcdef");
    EXPECT_EQ(cut.Collected(), "abcd");
    EXPECT_TRUE(cut.Overflowed());

    InitTimeZoneOffset();
    const time_t when = 1700000000;
    struct tm local {};
    // The reference is in the machine's own time zone, so the test does not depend on where it
    // runs.
    localtime_r(&when, &local);
    char expected[32];
    strftime(expected, sizeof(expected), "%Y%m%d%H%M%S", &local);
    char text[kCrashTimeTextBytes];
    FormatFourteenDigitTime(when, text);
    EXPECT_STREQ(text, expected);
    char date[kCrashDateTextBytes];
    // The time is in microseconds: the added 123456 shows as ".123", and the last three digits are
    // left out.
    FormatCrashDateTime(uint64_t{1700000000} * 1000000 + 123456, date);
    strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S.123 %z", &local);
    EXPECT_STREQ(date, expected);
}

// Holds one complete input that tests then change in one or two places. input_ points to match_,
// exception_ and threads_, so these are members too and live as long as it does.
class CrashReportWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The context outlives a test, so it is reset before the new configuration is set. The
        // report later takes values from that configuration, such as version 3.2.1 and build type
        // "full".
        CrashDumpContext::GetInstance().ResetForTesting("libzanfo.so");
        CrashSDKConfig config;
        config.sdkVersion = "3.2.1";
        config.sdkSubVer = "release";
        config.sdkBuildId = "b77";
        config.sdkBuildTime = "2026-12-01";
        config.sdkType = "full";
        config.appName = "com.example.demo";
        config.uid = "user-5";
        ASSERT_TRUE(setupCrashInfo(config, "", "session-1"));
        umb_logger::LogRing::Instance().Clear();
        AddRingLine(umb_logger::kLevelError, "decoder failed: code -3");
        // This line does not stay in the ring: after both calls the ring's size is 1, as the
        // busy-ring test checks.
        AddRingLine(umb_logger::kLevelSensitive, std::string("token=") + kReportSecret);

        match_.appFirstIndex = 1;
        match_.moduleFirstIndex = 1;
        // The tag is the offset in the image as 16 hex digits: 0x1a2b is the 6699 at the end of
        // the crashed frame's text below.
        match_.crashTag = "0000000000001a2b";
        match_.crashMsg = "libzanfo.so";
        match_.stackId = "0123456789abcdef0123456789abcdef";

        input_.crashType = 0;
        input_.match = &match_;
        input_.facts.incidentId = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
        input_.facts.deviceId = "device-1";
        input_.facts.hardwareModel = "x86_64";
        input_.facts.process = "demo [4242]";
        input_.facts.path = "/opt/demo/bin/demo";
        input_.facts.identifier = "com.example.demo";
        input_.facts.appVersion = "2.0";
        input_.facts.bundleVersion = "200";
        input_.facts.codeType = "X86-64";
        input_.facts.osVersion = "Linux 6.1.0 (#1 SMP)";
        input_.facts.ppid = 1;
        input_.facts.startTimeUs = uint64_t{1700000000} * 1000000;
        input_.facts.appActive = true;
        input_.exception = exception_;
        input_.exceptionCount = 3;
        input_.exceptionTypeText = "EXC_BAD_ACCESS (SIGSEGV)";
        // Must agree with threads_, where the entry with index 1 carries the crashed flag.
        input_.crashedIndex = 1;
        input_.extraInfo = "Application Specific Information:\nboom\n";
        // Used twice in the report: as the last exception backtrace and as the frames of the
        // crashed thread.
        input_.crashedFrames = "0   libzanfo.so 0x00007f0000001a2b 6699\n";
        input_.threads = threads_;
        input_.threadCount = 2;
        input_.binaryImages = "0x7f0000000000 - 0x7f0000003fff  libzanfo.so x86_64  <ab12> /l\n";
        // 2500000 microseconds after the start, which the statistics section prints as 2.500000
        // seconds.
        input_.nowUs = input_.facts.startTimeUs + 2500000;

        // The name is also printed in the user info, as wk_log_name; the path decides where the
        // report is written.
        record_.fileName = "demo_3.2.1_x_user-5_20261217034500_0_release.crash";
        record_.filePath = dir_.File(record_.fileName);
    }
    // Leaves no lines or configuration behind for tests that share this process.
    void TearDown() override {
        umb_logger::LogRing::Instance().Clear();
        CrashDumpContext::GetInstance().ResetForTesting("libzanfo.so");
    }

    static void AddRingLine(int32_t level, const std::string& body) {
        umb_logger::LogMessage line;
        line.level = level;
        line.module = umb_logger::kModuleFramework;
        line.local_time = "2026-12-17 03:45:00.000";
        line.body = body;
        umb_logger::LogRing::Instance().Add(line);
    }

    testkit::TempDir dir_{"crash_report"};
    CrashStackMatch match_;
    const CrashKeyValue exception_[3] = {
        {"Exception Type", "EXC_BAD_ACCESS (SIGSEGV)"},
        {"Exception Codes", "0x0000000000000001, 0x0000000000000000"},
        {"Exception Subtype", "KERN_INVALID_ADDRESS at 0x0000000000000000"},
    };
    // The second thread has no name, so its name line must be missing, and its text must give way
    // to crashedFrames.
    const CrashReportThread threads_[2] = {
        {0, false, "main", "0   demo 0x0000000000401000 main + 16\n"},
        {1, true, "", "walked frames are replaced\n"},
    };
    CrashReportInput input_;
    CrashFileRecord record_;
};

TEST_F(CrashReportWriterTest, WritesEverySectionInOrderWithoutAllocating) {
    int allocations;
    {
        testkit::ThreadAllocationCounter counter;
        const bool written = WriteCrashReport(input_, record_);
        // The count is taken before the assertion, because a failing assertion allocates its
        // message.
        allocations = counter.Stop();
        ASSERT_TRUE(written);
    }
    EXPECT_EQ(allocations, 0) << "the writer runs in fault handlers";

    const std::string report = ReadReport(record_.filePath);
    // The entries include their blank lines, so the gaps inside them are checked as well. In the
    // header the longest key, "Incident Identifier", has 19 characters, which puts the values at
    // column 21.
    const char* sections[] = {
        "Incident Identifier: 1B4E28BA-2FA1-11D2-883F-0016D3CCA427\n",
        "CrashReporter Key:   device-1\n",
        "Process:             demo [4242]\n",
        "Version:             3.2.1\n",
        "k_crash_ver:         1.0.3\n",
        "Parent Process:      ? [1]\n",
        "SdkBuildType:        full\n\n",
        "Report Version: 104\n\n",
        "Exception Type:    EXC_BAD_ACCESS (SIGSEGV)\n",
        "Exception Subtype: KERN_INVALID_ADDRESS at 0x0000000000000000\n",
        "Crashed Thread:    1\n\n",
        "Application Specific Information:\nboom\n\n",
        "Last Exception Backtrace:\n0   libzanfo.so 0x00007f0000001a2b 6699\n\n",
        "Thread 0 name:  main\nThread 0:\n0   demo 0x0000000000401000 main + 16\n\n",
        "Thread 1 Crashed:\n0   libzanfo.so 0x00007f0000001a2b 6699\n\n",
        "Binary Images:\n0x7f0000000000 - 0x7f0000003fff  libzanfo.so x86_64  <ab12> /l\n\n",
        "Application Stats:\n{\n    \"active_time_since_last_crash\": 2.500000,\n",
        "    \"application_active\": true,\n",
        "    \"sessions_since_launch\": 1\n}\n\n",
        "Custom User Info:\n",
        "##CRASH_INFO_END_FLAG##\n\n",
        "Log History:\n\n--------- beginning of umb_logger\n",
        "decoder failed: code -3\n\n",
        "##ALL_INFO_END_FLAG##\n\n",
    };
    size_t at = 0;
    for (const char* section : sections) {
        // The search starts where the last match ended, so a section that stands too early in the
        // report is not found.
        const size_t found = report.find(section, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << section << "\n"
                                            << report;
        at = found + std::strlen(section);
    }
    // The last match has to end the file: nothing may follow the final flag.
    EXPECT_EQ(at, report.size());
    EXPECT_EQ(report.find("walked frames are replaced"), std::string::npos);
    EXPECT_EQ(report.find("Thread 1 name"), std::string::npos) << "an unnamed thread has no name";
    EXPECT_EQ(report.find(kReportSecret), std::string::npos) << "sensitive lines stay out";

    // The user info: "wk_" keys in byte order, values aligned after the longest.
    const size_t begin = report.find("Custom User Info:\n") + std::strlen("Custom User Info:\n");
    // The block runs up to its first blank line, which is left out.
    const std::string info = report.substr(begin, report.find("\n\n", begin) - begin);
    // The longest key has 20 characters; with the colon and one space, values start at column 22.
    const size_t kInfoWidth = std::strlen("wk_crash_type_detail") + 2;
    std::vector<std::string> keys;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("wk_", 0), 0u) << line;
        // Cut at the first colon, since a value may contain more of them.
        keys.push_back(line.substr(0, line.find(':')));
        const std::string key = keys.back() + ":";
        EXPECT_EQ(line.substr(0, kInfoWidth), key + std::string(kInfoWidth - key.size(), ' '))
            << "values start after the longest key, wk_crash_type_detail";
        // An entry without a value is padding up to column 22 and ends there; otherwise the value
        // must start exactly at that column.
        EXPECT_TRUE(line.size() == kInfoWidth || line[kInfoWidth] != ' ') << line;
    }
    // Strings compare by byte, so capitals come before '_': wk_crashTag sorts ahead of
    // wk_crash_type_detail.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* entry :
         {"wk_appFirstIndex:", "wk_crashTag:", "wk_crash_type_detail: EXC_BAD_ACCESS (SIGSEGV)",
          "wk_log_name:", "wk_moduleFirstIndex:", "wk_stackDeep:", "wk_stackId:", "wk_appPkgName:",
          "wk_crash_count:", "wk_crash_sdk_version:", "wk_sdk_name:"}) {
        EXPECT_NE(info.find(entry), std::string::npos) << entry << "\n" << info;
    }
    EXPECT_NE(info.find("wk_moduleFirstIndex:  1\n"), std::string::npos);
    // "wk_log_name:" has 12 characters, which leaves 10 spaces before the value.
    EXPECT_NE(info.find("wk_log_name:" + std::string(kInfoWidth - 12, ' ') + record_.fileName),
              std::string::npos);
}

TEST_F(CrashReportWriterTest, BusyRingLeavesTheLogHistoryOutAndTheReportWhole) {
    // Two gates fix the order: held opens once the other thread has the ring's lock, and release
    // lets it go after the report is written.
    testkit::Gate held;
    testkit::Gate release;
    std::thread holder([&] {
        umb_logger::LogRing::Instance().HoldLockForTesting([&] {
            held.Open();
            release.Wait();
        });
    });
    ASSERT_TRUE(held.Wait());
    // The writer must not wait for the lock. The holder lets go only after this call returns, so
    // waiting would never end.
    const bool written = WriteCrashReport(input_, record_);
    // The thread is released and joined before the result is asserted, because an assertion that
    // returns early would destroy a joinable std::thread and end the process.
    release.Open();
    holder.join();
    ASSERT_TRUE(written);

    const std::string report = ReadReport(record_.filePath);
    EXPECT_EQ(report.find("Log History:"), std::string::npos);
    // Without the history the two end flags follow each other directly.
    const std::string tail = "##CRASH_INFO_END_FLAG##\n\n##ALL_INFO_END_FLAG##\n\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    EXPECT_EQ(umb_logger::LogRing::Instance().size(), 1u) << "the ring keeps its lines";
}

TEST_F(CrashReportWriterTest, NoReportWithoutFileOrThreads) {
    CrashFileRecord unwritable = record_;
    // The parent folder does not exist and the writer does not create it, so opening fails.
    unwritable.filePath = dir_.File("missing/folder/report.crash");
    EXPECT_FALSE(WriteCrashReport(input_, unwritable));

    input_.threadCount = 0;
    EXPECT_FALSE(WriteCrashReport(input_, record_));
    EXPECT_EQ(ReadReport(record_.filePath), "") << "opened, truncated and left empty";

    // The thread count is put back so that the null match is the only reason for the failure.
    input_.threadCount = 2;
    input_.match = nullptr;
    EXPECT_FALSE(WriteCrashReport(input_, record_));
}

TEST_F(CrashReportWriterTest, StreamedThreadsAndImagesTakeThePlaceOfTheTexts) {
    struct Streams {
        int threadCalls = 0;
        int imageCalls = 0;
    } streams;
    // The lambda captures nothing; its counters reach it through the context pointer, which is set
    // to streams below.
    input_.writeThreadFrames = [](CrashTextWriter& out, const CrashReportThread& thread,
                                  void* context) {
        ++static_cast<Streams*>(context)->threadCalls;
        out.Text("streamed frames of ").UDec(thread.index).Char('\n');
    };
    input_.writeBinaryImages = [](CrashTextWriter& out, void* context) {
        ++static_cast<Streams*>(context)->imageCalls;
        out.Text("streamed images\n");
    };
    input_.writerContext = &streams;
    ASSERT_TRUE(WriteCrashReport(input_, record_));
    EXPECT_EQ(streams.threadCalls, 1) << "the crashed thread shows the capture's own frames";
    EXPECT_EQ(streams.imageCalls, 1);
    const std::string report = ReadReport(record_.filePath);
    EXPECT_NE(report.find("Thread 0:\nstreamed frames of 0\n\nThread 1 Crashed:\n0   libzanfo.so"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Binary Images:\nstreamed images\n\nApplication Stats:"),
              std::string::npos);
    // Thread 0's prepared text must be gone, not printed beside the streamed frames.
    EXPECT_EQ(report.find("main + 16"), std::string::npos);
}

TEST_F(CrashReportWriterTest, NoExtraInfoMeansNoSection) {
    // Empty text drops the heading too, and only one blank line remains between the neighbouring
    // sections.
    input_.extraInfo = {};
    ASSERT_TRUE(WriteCrashReport(input_, record_));
    const std::string report = ReadReport(record_.filePath);
    EXPECT_NE(report.find("Crashed Thread:    1\n\nLast Exception Backtrace:\n"), std::string::npos)
        << report;
}

}  // namespace

namespace {

using namespace umb_crash;

// A stack and what should be found in it. The indexes count from 0 over the whole stack, with -1
// for no such frame; tag and message come from the first module frame and are empty without one.
struct StackMatchCase {
    const char* name;
    std::vector<CrashMatchFrame> frames;
    int32_t appFirst;
    int32_t moduleFirst;
    const char* tag;
    const char* msg;
};

// The allocating forms of the crash log (frame list text, its MD5) are the reference.
TEST(CrashStackMatchTest, MatchesTheAllocatingFormsWithoutAllocating) {
    CrashDumpContext::ModuleList modules;
    modules.count = 2;
    // The list holds short names while the frames carry file names: "zanfo" has to match
    // "libzanfo.so.0".
    std::snprintf(modules.names[0].data(), CrashDumpContext::kMaxModuleNameBytes, "crashmod");
    std::snprintf(modules.names[1].data(), CrashDumpContext::kMaxModuleNameBytes, "zanfo");
    const CrashMatchFrame system{"libc.so.6", "C0FFEE", 0x29d90, true};
    const CrashMatchFrame app{"demo", "AA01", 0x1130, false};
    const CrashMatchFrame zanfo{"libzanfo.so.0", "BB02", 0x1a2b, false};
    // The decimal offset 77 is 0x4d, which gives the tag 000000000000004d.
    const CrashMatchFrame mod{"libcrashmod.so", "CC03", 77, false};
    std::vector<CrashMatchFrame> deep;
    // Even positions are module frames, so 20 of the 40 would make a record if there were no
    // limit.
    for (int i = 0; i < 40; ++i) deep.push_back(i % 2 ? app : mod);

    const StackMatchCase cases[] = {
        {"no frame inside the application", {system, system}, -1, -1, "", ""},
        {"application frames, no module", {system, app, app}, 1, -1, "", ""},
        {"module under an application frame",
         {system, app, zanfo, mod},
         1,
         2,
         "0000000000001a2b",
         "libzanfo.so.0"},
        {"first module frame wins the tag",
         {mod, zanfo},
         0,
         0,
         "000000000000004d",
         "libcrashmod.so"},
        {"records cut at the frame list's limit", deep, 0, 0, "000000000000004d", "libcrashmod.so"},
    };
    CrashStackMatch match;
    // Room is reserved before counting starts. The same match serves all cases, so a call must
    // overwrite what the previous one left.
    ReserveStackMatch(&match);
    char text[4096];
    for (const StackMatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ThreadAllocationCounter counter;
        const size_t size =
            FillStackMatch(c.frames.data(), c.frames.size(), modules, &match, text, sizeof(text));
        EXPECT_EQ(counter.Stop(), 0);

        std::vector<ModuleStackRecord> records;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const CrashMatchFrame& f = c.frames[i];
            // Builds the reference with the same choice: frames inside the application whose image
            // is in the module list. The record keeps the frame's place in the whole stack, not
            // its place among the records.
            if (!f.outsideApp && modules.Contains(f.imageName)) {
                records.push_back({static_cast<uint32_t>(i), std::string(f.imageUuid),
                                   std::to_string(f.offsetInImage)});
            }
        }
        const std::string expected = MakeFrameListText(records);
        // The returned size marks the end of the text, so the comparison does not rely on a
        // terminator.
        EXPECT_EQ(std::string(text, size), expected);
        EXPECT_EQ(match.stackId, Md5Text(expected));
        EXPECT_EQ(match.appFirstIndex, c.appFirst);
        EXPECT_EQ(match.moduleFirstIndex, c.moduleFirst);
        EXPECT_EQ(match.stackDeep, 0);
        EXPECT_EQ(match.crashTag, c.tag);
        EXPECT_EQ(match.crashMsg, c.msg);
    }
}

}  // namespace

namespace {

TEST(CrashExceptionPairsTest, MatchExceptionInfoWithoutAllocating) {
    struct Case {
        int32_t type;
        int32_t signal;
        int64_t code;
        uint64_t subcode;
    };
    // The subtype appears when code or subcode is not zero. As a 64-bit pattern, -2 is
    // fffffffffffffffe.
    const Case cases[] = {
        {1, 11, 1, 0},            // EXC_BAD_ACCESS (SIGSEGV), KERN_INVALID_ADDRESS at 0
        {10, 6, 0, 0},            // EXC_CRASH (SIGABRT), no subtype
        {0, 32, 57, 0xdeadbeef},  // unknown type, signal and kernel code
        {14, 0, -2, UINT64_MAX},  // a negative code prints as its 64-bit pattern
        {2, 4, 0, 0x401000},      // a subcode alone brings the subtype
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.signal << "/" << c.code);
        // Storage for the formatted values is passed in by the caller, so it has to stay alive
        // until the pairs have been read.
        CrashExceptionTexts texts;
        CrashKeyValue pairs[3];
        testkit::ThreadAllocationCounter counter;
        const size_t count =
            FormatExceptionPairs(c.type, c.signal, c.code, c.subcode, &texts, pairs);
        EXPECT_EQ(counter.Stop(), 0);
        // The allocating form returns keys and values in turn in one list, so the pairs are
        // flattened the same way. Comparing whole lists also checks how many pairs there are.
        std::vector<std::string> flat;
        for (size_t i = 0; i < count; ++i) {
            flat.emplace_back(pairs[i].key);
            flat.emplace_back(pairs[i].value);
        }
        EXPECT_EQ(flat, umb_crash::ExceptionInfo(c.type, c.signal, c.code, c.subcode));
    }
}

}  // namespace
