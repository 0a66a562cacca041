// End to end: a child process registers libcrashmod.so as a module and faults inside it. Each
// fault writes one report of its crash type and ends the child with the signal the same child
// dies of without the capture; the crash tag names the faulting function through addr2line; an
// earlier SA_SIGINFO handler runs once after the capture with the fault's address; 50 threads
// parked in the library each show their name, one that blocks the capture signal its error text;
// an unregistered library writes nothing. Never hangs: malloc blocked from the fault on, the log
// ring's lock held, library threads faulting at once still give one complete report and the
// written fault's signal. Binary Images agree with the child's maps and readelf's build ids; a
// forked child is not captured; what the capture reserves is measured in the child.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/crash/tests/support/CrashChildren.h"
#include "testing/TestKit.h"

namespace {

using namespace std::chrono_literals;

using CrashModChild = crash_test::ChildEnd;

// Runs the crash child with `args` after the fault and the data root; a child alive after 60 s is
// killed and reported as hung.
CrashModChild CrashModRun(const std::string& fault, const std::string& root,
                          const std::vector<std::string>& args = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::vector<std::string> words = {ZANFO_CRASH_CHILD, fault, root};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return crash_test::WaitChild(pid, fds[0], start);
}

// The reports stored under `root`, their contents.
std::vector<std::string> CrashModReports(const std::string& root) {
    std::vector<std::string> reports;
    const std::string support = root + "/Application Support";
    DIR* top = opendir(support.c_str());
    if (top == nullptr) return reports;
    while (dirent* entry = readdir(top)) {
        const std::string name = entry->d_name;
        if (name.rfind("UMBCrashRoot_", 0) != 0) continue;
        const std::string logs = support + "/" + name + "/logs";
        DIR* folder = opendir(logs.c_str());
        if (folder == nullptr) continue;
        while (dirent* file = readdir(folder)) {
            if (file->d_name[0] == '.') continue;
            reports.push_back(testkit::ReadFileText(logs + "/" + file->d_name));
        }
        closedir(folder);
    }
    closedir(top);
    return reports;
}

// The value of `key` in a report's "key: value" lines; empty when absent.
std::string CrashModValue(const std::string& report, const std::string& key) {
    const size_t at = report.find("\n" + key + ":");
    if (at == std::string::npos) return {};
    size_t begin = report.find_first_not_of(' ', at + key.size() + 2);
    const size_t end = report.find('\n', begin);
    return report.substr(begin, end - begin);
}

// AddressSanitizer's operator new reports a failed allocation itself, without the new handler.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCrashModNewHandlerReached = false;
#else
constexpr bool kCrashModNewHandlerReached = true;
#endif
#else
constexpr bool kCrashModNewHandlerReached = true;
#endif

TEST(CrashModuleTest, EachFaultDiesOfTheSignalOfTheChildWithoutCapture) {
    struct Case {
        const char* fault;
        int signal;
        int crashType;
        const char* function;  // where the first own frame lies
    };
    const Case cases[] = {
        {"null_write", SIGSEGV, 0, "crashmod_null_write"},
        {"abort", SIGABRT, 0, "crashmod_abort"},
        {"trap", SIGILL, 0, "crashmod_trap"},
        {"divide", SIGFPE, 0, "crashmod_divide_by_zero"},
        {"throw", SIGABRT, 2, "crashmod_throw"},
        {"new_huge", SIGABRT, 1, "crashmod_new_huge"},
        {"recurse", SIGSEGV, 0, "_ZN12_GLOBAL__N_115CrashModRecurseEi"},
        {"recurse_thread", SIGSEGV, 0, "_ZN12_GLOBAL__N_115CrashModRecurseEi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        if (std::string(c.fault) == "new_huge" && !kCrashModNewHandlerReached) continue;
        testkit::TempDir plain_root("crashmod_plain");
        testkit::TempDir root("crashmod");
        const CrashModChild plain = CrashModRun(c.fault, plain_root.path(), {"--no-capture"});
        const CrashModChild caught = CrashModRun(c.fault, root.path());
        ASSERT_FALSE(caught.hung);
        ASSERT_TRUE(plain.signaled) << "exit " << plain.exitCode;
        EXPECT_EQ(plain.termsig, c.signal);
        ASSERT_TRUE(caught.signaled) << "exit " << caught.exitCode;
        EXPECT_EQ(caught.termsig, plain.termsig);
        EXPECT_TRUE(CrashModReports(plain_root.path()).empty());
        const std::vector<std::string> reports = CrashModReports(root.path());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(CrashModValue(reports[0], "wk_crash_type"), std::to_string(c.crashType));
        EXPECT_EQ(CrashModValue(reports[0], "wk_crashMsg"), "libcrashmod.so");
        // The crash tag is the first own frame's offset: addr2line names the faulting function.
        // Asked one byte before it, as a return address after a call that does not return (abort)
        // may already lie in the next function; every fault sits past its function's prologue.
        const std::string tag = CrashModValue(reports[0], "wk_crashTag");
        char before[24];
        std::snprintf(before, sizeof(before), "0x%llx",
                      std::strtoull(tag.c_str(), nullptr, 16) - 1);
        const testkit::CommandResult lines = testkit::RunCommand(
            "addr2line -f -e " + testkit::ShellQuote(ZANFO_CRASHMOD_LIB) + " " + before);
        EXPECT_EQ(lines.output.substr(0, lines.output.find('\n')), c.function) << reports[0];
    }
}

TEST(CrashModuleTest, NullWriteReportsBadAccessAtZero) {
    testkit::TempDir root("crashmod");
    const CrashModChild child = CrashModRun("null_write", root.path());
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(CrashModValue(reports[0], "Exception Type"), "EXC_BAD_ACCESS (SIGSEGV)");
    EXPECT_EQ(CrashModValue(reports[0], "Exception Subtype"),
              "KERN_INVALID_ADDRESS at 0x0000000000000000");
}

TEST(CrashModuleTest, UncaughtExceptionReportNamesItsTypeAndReason) {
    testkit::TempDir root("crashmod");
    const CrashModChild child = CrashModRun("throw", root.path());
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("*** Terminating app due to uncaught exception "
                              "'std::runtime_error', reason: 'crashmod exploded'"),
              std::string::npos)
        << reports[0];
}

TEST(CrashModuleTest, EarlierSiginfoHandlerRunsOnceWithTheFaultAddress) {
    testkit::TempDir root("crashmod");
    const CrashModChild child = CrashModRun("null_write", root.path(), {"--earlier-handler"});
    ASSERT_FALSE(child.hung);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGSEGV);
    EXPECT_EQ(child.output, "E (nil)\n");
    EXPECT_EQ(CrashModReports(root.path()).size(), 1u);
}

TEST(CrashModuleTest, ParkedLibraryThreadsShowTheirNamesAndFrames) {
    testkit::TempDir root("crashmod");
    const CrashModChild child =
        CrashModRun("null_write", root.path(), {"--park", "50", "--park-blocking", "1"});
    ASSERT_FALSE(child.hung);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGSEGV);
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    for (int i = 0; i < 50; ++i) {
        const std::string name = "crashmod-" + std::to_string(i);
        const size_t at = report.find(" name:  " + name + "\n");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t frames = report.find(":\n", at + 8 + name.size()) + 2;
        const std::string first = report.substr(frames, report.find('\n', frames) - frames);
        if (i == 0) {  // blocks every signal
            EXPECT_EQ(first.rfind("Fail to get information about thread: ", 0), 0u) << first;
        } else {
            EXPECT_EQ(first.rfind("0 ", 0), 0u) << first;
        }
    }
}

TEST(CrashModuleTest, UnregisteredLibraryDiesOfItsSignal) {
    testkit::TempDir root("crashmod");
    // On a thread of the library: no frame of the host, whose image holds the registered framework.
    const CrashModChild child = CrashModRun("abort_thread", root.path(), {"--unregistered"});
    ASSERT_FALSE(child.hung);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGABRT);
    EXPECT_TRUE(CrashModReports(root.path()).empty());
}

TEST(CrashModuleTest, HostThatNeverAnswersDoesNotHoldTheFaultPastTheDeadline) {
    // The crash worker waits half the fault deadline for the upload, then the fault goes on; the
    // report stays for the next start.
    testkit::TempDir root("crashmod");
    const CrashModChild child =
        CrashModRun("null_write", root.path(), {"--silent-host", "--deadline-ms", "2000"});
    ASSERT_FALSE(child.hung);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGSEGV);
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("##ALL_INFO_END_FLAG##"), std::string::npos);
    EXPECT_GE(child.elapsed, 1000ms);  // it did wait for the worker
}

}  // namespace

namespace {

const char* const kCrashModEndFlag = "##ALL_INFO_END_FLAG##\n\n";

bool CrashModComplete(const std::string& report) {
    const std::string tail = kCrashModEndFlag;
    return report.size() >= tail.size() && report.substr(report.size() - tail.size()) == tail;
}

TEST(CrashModuleTest, BlockedMallocOrHeldRingLockStillGiveACompleteReport) {
    // The fault deadline is 2 s (the crash worker's wait 1 s): the child must die of its own
    // signal with its report whole, however long a blocked worker would take.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool logHistory;  // the ring's error line in the report
    };
    const Case cases[] = {
        {"ring free", {"--ring-line"}, true},
        {"ring lock held", {"--ring-line", "--hold-ring"}, false},
        {"malloc blocked", {"--ring-line", "--block-malloc"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir root("crashmod");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--deadline-ms", "2000"});
        const CrashModChild child = CrashModRun("null_write", root.path(), args);
        std::cout << c.name << ": ended after " << child.elapsed.count()
                  << " ms (deadline 2000 ms)\n";
        ASSERT_FALSE(child.hung);
        ASSERT_TRUE(child.signaled) << "exit " << child.exitCode;
        EXPECT_EQ(child.termsig, SIGSEGV);
        const std::vector<std::string> reports = CrashModReports(root.path());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(CrashModComplete(reports[0])) << reports[0];
        EXPECT_EQ(reports[0].find("Log History:") != std::string::npos, c.logHistory);
        EXPECT_EQ(reports[0].find("crash child ring line") != std::string::npos, c.logHistory);
    }
}

TEST(CrashModuleTest, LibraryThreadsFaultingAtOnceGiveOneReportAndItsSignal) {
    // 8 threads, null writes and traps at the same moment, 20 times: each child leaves one
    // complete report naming the thread and signal it died of. A fault that found no writer
    // recorded yet passed its own signal on and ended the child before any report, about one run
    // in ten.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        testkit::TempDir root("crashmod");
        const CrashModChild child = CrashModRun("at_once", root.path());
        ASSERT_FALSE(child.hung);
        ASSERT_TRUE(child.signaled) << "exit " << child.exitCode;
        ASSERT_TRUE(child.termsig == SIGSEGV || child.termsig == SIGILL) << child.termsig;
        const std::vector<std::string> reports = CrashModReports(root.path());
        ASSERT_EQ(reports.size(), 1u);
        const std::string& report = reports[0];
        EXPECT_TRUE(CrashModComplete(report)) << report;
        const bool segv = child.termsig == SIGSEGV;
        EXPECT_EQ(CrashModValue(report, "Exception Type"),
                  segv ? "EXC_BAD_ACCESS (SIGSEGV)" : "EXC_BAD_INSTRUCTION (SIGILL)");
        const size_t crashed = report.find(" Crashed:\n");
        ASSERT_NE(crashed, std::string::npos) << report;
        const size_t name = report.rfind(" name:  crashmod-at-", crashed);
        ASSERT_NE(name, std::string::npos) << report;
        const int index = std::atoi(report.c_str() + name + 20);
        EXPECT_EQ(index % 2 == 0, segv) << "the crashed thread's fault is the signal's";
    }
}

// The lines of a maps file: range and path.
struct CrashModMapsLine {
    uint64_t start = 0;
    uint64_t end = 0;
    bool executable = false;
    std::string path;
};

std::vector<CrashModMapsLine> CrashModReadMaps(const std::string& file) {
    std::vector<CrashModMapsLine> lines;
    std::istringstream in(testkit::ReadFileText(file));
    for (std::string line; std::getline(in, line);) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*x %*x:%*x %*u %n", &start, &end, perms,
                        &path_at) != 3) {
            continue;
        }
        lines.push_back({start, end, perms[2] == 'x', line.substr(static_cast<size_t>(path_at))});
    }
    return lines;
}

// The GNU build id readelf -n shows for `path`, upper case; empty without one.
std::string CrashModReadelfBuildId(const std::string& path) {
    const testkit::CommandResult notes =
        testkit::RunCommand("readelf -n " + testkit::ShellQuote(path));
    const size_t at = notes.output.find("Build ID: ");
    if (at == std::string::npos) return {};
    std::string id = notes.output.substr(at + 10, notes.output.find('\n', at) - at - 10);
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

TEST(CrashModuleTest, BinaryImagesLieInTheChildsMapsWithReadelfsBuildIds) {
    testkit::TempDir root("crashmod");
    const std::string maps_copy = root.File("maps.txt");
    const CrashModChild child = CrashModRun("null_write", root.path(), {"--maps-copy", maps_copy});
    ASSERT_TRUE(child.signaled);
    const std::vector<CrashModMapsLine> maps = CrashModReadMaps(maps_copy);
    ASSERT_FALSE(maps.empty());
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    const size_t begin = report.find("Binary Images:\n");
    ASSERT_NE(begin, std::string::npos);
    std::istringstream images(report.substr(begin + 15, report.find("\n\n", begin) - begin - 15));
    size_t checked = 0;
    bool crashmod = false;
    for (std::string line; std::getline(images, line);) {
        SCOPED_TRACE(line);
        char* after = nullptr;
        const uint64_t start = std::strtoull(line.c_str(), &after, 16);
        const uint64_t end = std::strtoull(after + 3, nullptr, 16);  // after " - "
        const size_t open = line.find("  <");
        const size_t close = line.find("> ", open);
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
        const std::string id = line.substr(open + 3, close - open - 3);
        const std::string path = line.substr(close + 2);
        // Start in one of the path's lines, the last executable byte in an executable one.
        bool start_in = false, end_in = false;
        for (const CrashModMapsLine& m : maps) {
            if (m.path != path) continue;
            start_in = start_in || (start >= m.start && start < m.end);
            end_in = end_in || (m.executable && end >= m.start && end < m.end);
        }
        EXPECT_TRUE(start_in && end_in) << "outside the lines of " << path;
        if (path.front() == '/') {
            EXPECT_EQ(id, CrashModReadelfBuildId(path));
        }
        crashmod = crashmod || path == ZANFO_CRASHMOD_LIB;
        ++checked;
    }
    EXPECT_TRUE(crashmod) << "libcrashmod.so is among the images";
    EXPECT_GE(checked, 4u);
}

TEST(CrashModuleTest, ForkedChildIsNotCapturedItsParentStillIs) {
    testkit::TempDir root("crashmod");
    const CrashModChild child = CrashModRun("null_write", root.path(), {"--fork-first"});
    ASSERT_FALSE(child.hung);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGSEGV);
    int forked_signal = 0, pid = 0;
    const size_t g = child.output.find("G ");
    const size_t p = child.output.find("P ");
    ASSERT_TRUE(g != std::string::npos && p != std::string::npos) << child.output;
    forked_signal = std::atoi(child.output.c_str() + g + 2);
    pid = std::atoi(child.output.c_str() + p + 2);
    EXPECT_EQ(forked_signal, SIGSEGV) << "the forked child dies as without the capture";
    const std::vector<std::string> reports = CrashModReports(root.path());
    ASSERT_EQ(reports.size(), 1u) << "the forked child wrote none";
    EXPECT_NE(reports[0].find(" [" + std::to_string(pid) + "]\n"), std::string::npos)
        << "the report is the parent's";
    EXPECT_TRUE(CrashModComplete(reports[0]));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCrashModSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kCrashModSanitized = true;
#else
constexpr bool kCrashModSanitized = false;
#endif
#else
constexpr bool kCrashModSanitized = false;
#endif

TEST(CrashModuleTest, ReservedMemoryStaysWithinTwoMiBAnd64KiBPerLibraryThread) {
    testkit::TempDir root("crashmod");
    const CrashModChild child = CrashModRun("reserve", root.path(), {"--park", "32"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::map<std::string, long long> figures;
    std::istringstream in(child.output);
    for (std::string word, name; in >> word >> name;) in >> figures[name];
    ASSERT_EQ(figures.size(), 4u) << child.output;
    const long long threads = figures["threads"];
    const long long process = figures["process"];
    const long long per_thread = figures["library_thread"];
    std::cout << "reserved: process " << process << " B, per library thread " << per_thread
              << " B (" << threads << " threads; a thread before the capture " << figures["thread"]
              << " B)\n";
    // A named thread costs its alternate stack; under a sanitizer none, as the run-time gave every
    // thread one already and the capture keeps it.
    EXPECT_LE(per_thread, 64 * 1024);
    if (kCrashModSanitized) {
        // The process figure then also holds the run-time's data for the watchdog thread and its
        // larger statics: the bound is checked in a build without a sanitizer.
        return;
    }
    EXPECT_GE(per_thread, 56 * 1024) << "the measure sees the alternate stack";
    EXPECT_LE(process + threads * per_thread, 2 * 1024 * 1024 + threads * 64 * 1024);
}

}  // namespace
