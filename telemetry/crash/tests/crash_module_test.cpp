// End to end: a child process registers libcrashmod.so as a module and faults inside it. Each
// fault writes one report of its crash type and ends the child with the signal the same child
// dies of without the capture; the crash tag names the faulting function through addr2line; an
// earlier SA_SIGINFO handler runs once after the capture with the fault's address; 50 threads
// parked in the library each show their name, one that blocks the capture signal its error text;
// an unregistered library writes nothing.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
