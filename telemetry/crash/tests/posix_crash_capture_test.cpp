// Fault captures in forked children: each fault reaches the writer once with its crash type and
// fields and the child dies of the signal it dies of without the capture; an earlier SA_SIGINFO
// handler runs once after, with the same si_addr; a writer stuck past the deadline is ended by the
// watchdog with the fault's signal; a second fault waits for the writer; the registry keeps its
// captures across Stop and Start; a traced process records no hardware exception type.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"
#include "telemetry/crash/HardwareExceptionCapture.h"
#include "telemetry/crash/PosixCrashCapture.h"
#include "telemetry/crash/tests/support/CrashChildren.h"

namespace {

using namespace umb_crash;
using namespace std::chrono_literals;

// AddressSanitizer's operator new reports a failed allocation itself, without the new handler.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCaptureTestNewHandlerReached = false;
#else
constexpr bool kCaptureTestNewHandlerReached = true;
#endif
#else
constexpr bool kCaptureTestNewHandlerReached = true;
#endif

// Set in the child after fork, so the parent's copy stays -1. It is a global because a report
// writer receives only the fault.
int g_capture_test_out = -1;  // the child's end of the report pipe

void CaptureTestEmit(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        // One write may take only part of the text, so the loop goes on from where it stopped; an
        // error drops the rest. Plain write is used because this also runs inside signal handlers.
        const ssize_t wrote = write(g_capture_test_out, text, length);
        if (wrote <= 0) return;
        text += wrote;
        length -= static_cast<size_t>(wrote);
    }
}

// Records the fault: "W type sig exceptionType code subcode|extra".
bool CaptureTestWriter(const CrashFault& fault) {
    // The fault carries type, signal and extra text; the exception type, code and subcode are read
    // from the shared capture, which has to have stored them before it calls the writer.
    const PosixCrashCapture& capture = PosixCrashCapture::Shared();
    char line[2400];
    snprintf(line, sizeof(line), "W %d %d %u %lld 0x%llx|%s\n", fault.crashType, fault.signal,
             capture.GetExceptionType(), static_cast<long long>(capture.GetCode()),
             static_cast<unsigned long long>(capture.GetSubcode()), fault.extraInfo);
    CaptureTestEmit(line);
    return true;
}

struct CaptureTestChild : crash_test::ChildEnd {
    std::vector<std::string> Writes() const {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < output.size()) {
            const size_t end = output.find('\n', at);
            // On a last line without a newline, `end` is npos and the oversized count makes substr
            // take the rest. The extra text may hold newlines of its own, so only lines that begin
            // with "W " count as records.
            const std::string line = output.substr(at, end - at);
            if (line.rfind("W ", 0) == 0) lines.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }
};

// Sanitizer run-times install fault handlers of their own; the children start from the defaults.
void CaptureTestDefaultSignals() {
    for (int sig : SignalInterruptCapture::kSignals) signal(sig, SIG_DFL);
}

// Leaves `body` through std::terminate when it throws, as an uncaught exception would.
void CaptureTestInvoke(const std::function<void()>& body) noexcept {
    // Because the function is noexcept, a throw ends in std::terminate here. Otherwise it could
    // unwind into gtest's own catch blocks, and the forked child would carry on as a second test
    // runner.
    body();
}

// Runs `body` in a forked child (capture started first when `capture`), collects what the writer
// recorded and how the child ended. A child alive after 60 s is killed and reported as hung.
CaptureTestChild CaptureTestRun(const std::function<void()>& body, bool capture,
                                CrashReportWriterFn writer = CaptureTestWriter,
                                std::chrono::milliseconds deadline = 10s) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_capture_test_out = fds[1];
        // This has to come before Start: resetting the signals afterwards would remove the
        // handlers the capture has just installed.
        CaptureTestDefaultSignals();
        if (capture) {
            PosixCrashCapture::SetReportWriter(writer);
            PosixCrashCapture::SetFaultDeadline(deadline);
            if (!PosixCrashCapture::Shared().Start()) _exit(90);
        }
        CaptureTestInvoke(body);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise run or be flushed twice. Status 0 means that the body returned without a
        // fault.
        _exit(0);
    }
    // While the parent kept its own write end open, a reader of fds[0] would never see end of
    // file, even after the child died.
    close(fds[1]);
    CaptureTestChild child;
    static_cast<crash_test::ChildEnd&>(child) = crash_test::WaitChild(pid, fds[0], start);
    return child;
}

// Volatile, so the compiler can neither foresee the division by zero nor settle the stop condition
// of the recursion.
volatile int g_capture_test_zero = 0;
char* volatile g_capture_test_block = nullptr;  // kept, so the allocation is not elided

void CaptureTestNewHuge() {
    // 2^62 is below the 2^63 - 1 limit for an array size on a 64-bit target, so new really asks
    // the allocator, which cannot provide that much. The volatile size keeps the compiler from
    // judging the request in advance.
    volatile size_t bytes = size_t{1} << 62;
    g_capture_test_block = new char[bytes];
}
volatile int* volatile g_capture_test_null = nullptr;

// The undefined behaviour sanitizer would report the division itself; without its check the
// processor's trap raises SIGFPE.
__attribute__((noinline, no_sanitize("undefined"))) void CaptureTestDivideByZero() {
    volatile int quotient = 7 / g_capture_test_zero;
    (void)quotient;
}

__attribute__((noinline)) int CaptureTestRecurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_capture_test_zero > 1) return frame[0];
    // Reading the frame after the call keeps this from being a tail call that could become a loop.
    // Each call therefore holds at least its 512 bytes, and an 8 MiB stack is gone within 16384
    // calls.
    return CaptureTestRecurse(depth + 1) + frame[0];
}

struct CaptureTestFault {
    const char* name;
    std::function<void()> body;
    int crashType;
    int expectedSignal;
    uint32_t exceptionType;
};

std::vector<CaptureTestFault> CaptureTestFaults() {
    // The abort, the uncaught exception and the failed new all end in SIGABRT with kExcCrash, so
    // only the crash type tells them apart.
    return {
        {"null write", [] { *g_capture_test_null = 1; }, kCrashTypeSignal, SIGSEGV, kExcBadAccess},
        {"abort", [] { abort(); }, kCrashTypeSignal, SIGABRT, kExcCrash},
        {"trap", [] { __builtin_trap(); }, kCrashTypeSignal, SIGILL, kExcBadInstruction},
        {"division by zero", CaptureTestDivideByZero, kCrashTypeSignal, SIGFPE, kExcArithmetic},
        {"uncaught exception", [] { throw std::runtime_error("crashmod exploded"); },
         kCrashTypeUncaughtException, SIGABRT, kExcCrash},
        {"new of 2^62 bytes", CaptureTestNewHuge, kCrashTypeNewError, SIGABRT, kExcCrash},
        {"recursion on main", [] { CaptureTestRecurse(0); }, kCrashTypeSignal, SIGSEGV,
         kExcBadAccess},
        {"recursion on a thread",
         [] {
             std::thread worker([] {
                 platform::SetCurrentThreadName("capture-rec");  // gives it an alternate stack
                 CaptureTestRecurse(0);
             });
             // The fault ends the process while the main thread waits here. Leaving the lambda
             // with the thread still joinable would call std::terminate and turn the result into a
             // SIGABRT.
             worker.join();
         },
         kCrashTypeSignal, SIGSEGV, kExcBadAccess},
    };
}

TEST(PosixCrashCaptureTest, EachFaultIsWrittenOnceAndDiesOfItsOwnSignal) {
    for (const CaptureTestFault& fault : CaptureTestFaults()) {
        SCOPED_TRACE(fault.name);
        if (fault.crashType == kCrashTypeNewError && !kCaptureTestNewHandlerReached) continue;
        // The run without the capture is the reference: the captured child has to die of the same
        // signal, so the capture may not change how the process ends.
        const CaptureTestChild plain = CaptureTestRun(fault.body, false);
        const CaptureTestChild caught = CaptureTestRun(fault.body, true);
        ASSERT_FALSE(caught.hung);
        ASSERT_TRUE(plain.signaled);
        EXPECT_EQ(plain.termsig, fault.expectedSignal);
        ASSERT_TRUE(caught.signaled) << "exit " << caught.exitCode;
        EXPECT_EQ(caught.termsig, plain.termsig);
        const std::vector<std::string> writes = caught.Writes();
        ASSERT_EQ(writes.size(), 1u) << caught.output;
        int type = -9, sig = 0;
        unsigned exception_type = 0;
        ASSERT_EQ(sscanf(writes[0].c_str(), "W %d %d %u", &type, &sig, &exception_type), 3);
        EXPECT_EQ(type, fault.crashType);
        EXPECT_EQ(sig, fault.expectedSignal);
        EXPECT_EQ(exception_type, fault.exceptionType);
    }
}

// The expected text has 15 characters and the comparison takes up to 17, so it also demands that
// nothing follows the bar: a plain signal fault brings no extra text.
TEST(PosixCrashCaptureTest, NullWriteRecordsInvalidAddressAtZero) {
    const CaptureTestChild child = CaptureTestRun([] { *g_capture_test_null = 1; }, true);
    ASSERT_EQ(child.Writes().size(), 1u);
    // si_code SEGV_MAPERR (1) reads as KERN_INVALID_ADDRESS in the report; si_addr 0.
    EXPECT_EQ(child.Writes()[0].substr(0, 17), "W 0 11 1 1 0x0|");
}

TEST(PosixCrashCaptureTest, UncaughtExceptionNamesItsTypeAndReason) {
    const CaptureTestChild child =
        CaptureTestRun([] { throw std::runtime_error("crashmod exploded"); }, true);
    ASSERT_EQ(child.Writes().size(), 1u) << child.output;
    // The extra text spans several lines, of which Writes keeps only the first, so the search goes
    // over the whole output.
    EXPECT_NE(child.output.find("Application Specific Information:\n*** Terminating app due to "
                                "uncaught exception 'std::runtime_error', reason: 'crashmod "
                                "exploded'\n"),
              std::string::npos)
        << child.output;
}

// An application handler installed before the capture; records si_addr, then leaves the fault to
// the default action.
void CaptureTestEarlierHandler(int sig, siginfo_t* info, void*) {
    char line[64];
    snprintf(line, sizeof(line), "E %p\n", info->si_addr);
    CaptureTestEmit(line);
    // With the default action restored, the next SIGSEGV ends the process instead of coming back
    // here.
    signal(sig, SIG_DFL);
}

TEST(PosixCrashCaptureTest, EarlierSiginfoHandlerRunsOnceAfterWithSameAddress) {
    const CaptureTestChild child = CaptureTestRun(
        [] {
            // Installed before the capture in the real order: replace, start again.
            struct sigaction earlier = {};
            earlier.sa_sigaction = CaptureTestEarlierHandler;
            earlier.sa_flags = SA_SIGINFO;
            sigemptyset(&earlier.sa_mask);
            // CaptureTestRun has already started the capture, so its handlers come off first. The
            // new Setup then finds the earlier handler in place and can pass the fault on to it.
            SignalInterruptCapture::Teardown();
            sigaction(SIGSEGV, &earlier, nullptr);
            std::string error;
            SignalInterruptCapture fresh;
            // A failed ASSERT in the child only leaves the lambda. The child then exits with 0,
            // and the parent notices because no signal ended it.
            ASSERT_TRUE(fresh.Setup(error)) << error;
            *reinterpret_cast<volatile int*>(0x40) = 1;
        },
        true);
    ASSERT_TRUE(child.signaled);
    EXPECT_EQ(child.termsig, SIGSEGV);
    const size_t writer_at = child.output.find("W 0 11");
    const size_t earlier_at = child.output.find("E 0x40\n");
    ASSERT_NE(writer_at, std::string::npos) << child.output;
    ASSERT_NE(earlier_at, std::string::npos) << child.output;
    EXPECT_LT(writer_at, earlier_at);
    EXPECT_EQ(child.output.find("E ", earlier_at + 1), std::string::npos) << child.output;
}

bool CaptureTestStuckWriter(const CrashFault& fault) {
    // Records first and hangs afterwards, so the single record proves that the writer was reached
    // before the watchdog stepped in.
    CaptureTestWriter(fault);
    for (;;) pause();
}

TEST(PosixCrashCaptureTest, WatchdogEndsAStuckWriterWithTheFaultsSignal) {
    for (int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sig);
        const CaptureTestChild child = CaptureTestRun(
            [sig] {
                if (sig == SIGSEGV) *g_capture_test_null = 1;
                abort();
            },
            true, CaptureTestStuckWriter, 300ms);
        ASSERT_FALSE(child.hung);
        ASSERT_TRUE(child.signaled);
        EXPECT_EQ(child.termsig, sig);
        EXPECT_EQ(child.Writes().size(), 1u);
        EXPECT_GE(child.elapsed, 300ms);  // the watchdog waited out the deadline
    }
}

// Lets the second thread raise its signal only once the first fault is inside the writer, so the
// two reports are sure to overlap.
std::atomic<bool> g_capture_test_writing{false};

// Holds the report open long after the second fault arrived.
bool CaptureTestSlowWriter(const CrashFault& fault) {
    CaptureTestWriter(fault);
    g_capture_test_writing.store(true);
    timespec pause = {0, 400 * 1000 * 1000};
    // An interrupted nanosleep stores the remaining time in `pause`, so the loop sleeps only what
    // is left and the full 400 ms pass.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return true;
}

TEST(PosixCrashCaptureTest, SecondFaultWaitsForTheWriter) {
    const CaptureTestChild child = CaptureTestRun(
        [] {
            std::thread second([] {
                while (!g_capture_test_writing.load()) std::this_thread::sleep_for(1ms);
                raise(SIGILL);
            });
            *g_capture_test_null = 1;
            second.join();
        },
        true, CaptureTestSlowWriter);
    ASSERT_TRUE(child.signaled);
    // The first fault decides how the process ends; the SIGILL raised meanwhile neither adds a
    // record nor replaces the signal.
    EXPECT_EQ(child.termsig, SIGSEGV);
    ASSERT_EQ(child.Writes().size(), 1u) << child.output;
    EXPECT_EQ(child.Writes()[0].substr(0, 6), "W 0 11");
}

bool CaptureTestRefusingWriter(const CrashFault& fault) {
    CaptureTestWriter(fault);
    // False reports the fault as not written. For a failed allocation the process then goes on,
    // and new throws bad_alloc to its caller.
    return false;
}

TEST(PosixCrashCaptureTest, UnwrittenAllocationFailureLeavesTheNextFaultToBeWritten) {
    // bad_alloc caught: the crash type stays claimed for type 1, crashHappened is cleared.
    if (!kCaptureTestNewHandlerReached) GTEST_SKIP() << "operator new bypasses the new handler";
    const CaptureTestChild child = CaptureTestRun(
        [] {
            try {
                CaptureTestNewHuge();
            } catch (const std::bad_alloc&) {
                CaptureTestEmit("caught\n");
            }
            // Succeeds only if the mark is clear again, so "free" shows that a later fault could
            // still claim it.
            if (PosixCrashCapture::Shared().TryMarkCrashHappened()) CaptureTestEmit("free\n");
            // Status 3 differs from the 0 and 90 that CaptureTestRun uses, so it proves that the
            // body got this far.
            _exit(3);
        },
        true, CaptureTestRefusingWriter);
    EXPECT_EQ(child.exitCode, 3);
    EXPECT_EQ(child.Writes().size(), 1u);
    EXPECT_NE(child.output.find("caught\nfree\n"), std::string::npos) << child.output;
}

TEST(PosixCrashCaptureTest, RegistryKeepsCapturesAcrossStopAndStart) {
    const CaptureTestChild child = CaptureTestRun(
        [] {
            PosixCrashCapture& capture = PosixCrashCapture::Shared();
            // Each check in the child has its own exit status, 10 to 16, so the status seen by the
            // parent names the check that failed.
            if (!capture.IsStarted() || capture.GetCaptures().size() != 5) _exit(10);
            const auto first = capture.GetCaptures();
            if (!capture.Start()) _exit(11);
            capture.Stop();
            if (capture.IsStarted() || !capture.GetCaptures().empty()) _exit(12);
            struct sigaction current = {};
            sigaction(SIGSEGV, nullptr, &current);
            if (current.sa_sigaction != TesqoSignalHandler) _exit(13);  // still installed
            // `first` is a copy taken before Stop emptied the list. The comparison is by pointer,
            // so the restart has to bring back the same capture objects, not new ones of the same
            // types.
            if (!capture.Start() || capture.GetCaptures() != first) _exit(14);
            for (const auto& [type, sub] : first) {
                if (sub->GetType() != type || !sub->IsInstalled()) _exit(15);
            }
            // Starts non-empty, so the check shows that Create clears the text even for a type it
            // does not know.
            std::string error = "x";
            if (CrashSubCapture::Create(7, error) != nullptr || !error.empty()) _exit(16);
            _exit(0);
        },
        true);
    EXPECT_EQ(child.exitCode, 0);
}

TEST(HardwareExceptionCaptureTest, ClassifiesKernelRaisedSignalsOnly) {
    struct Case {
        int sig;
        int code;
        uint32_t expected;
    };
    // A signal sent by kill or raise carries SI_USER or SI_TKILL and counts as a plain crash, even
    // when it is SIGSEGV. SI_KERNEL still counts as a hardware fault, while SIGSYS has no hardware
    // type whatever its code.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, kExcBadAccess},
        {SIGBUS, BUS_ADRERR, kExcBadAccess},
        {SIGILL, ILL_ILLOPN, kExcBadInstruction},
        {SIGFPE, FPE_INTDIV, kExcArithmetic},
        {SIGTRAP, TRAP_BRKPT, kExcBreakpoint},
        {SIGSEGV, SI_KERNEL, kExcBadAccess},
        {SIGSEGV, SI_USER, kExcCrash},
        {SIGSEGV, SI_TKILL, kExcCrash},
        {SIGABRT, SI_TKILL, kExcCrash},
        {SIGSYS, 1, kExcCrash},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HardwareExceptionCapture::ExceptionTypeFor(c.sig, c.code), c.expected)
            << c.sig << " " << c.code;
    }
}

TEST(HardwareExceptionCaptureTest, ReadsTracerPid) {
    struct Case {
        const char* status;
        int64_t expected;
    };
    // A value counts only if it is a complete number that fits: "12x" gives 0 rather than 12, and
    // so does the 20-digit value, which exceeds int64_t. A missing final newline does no harm, as
    // "17" shows.
    const Case cases[] = {
        {"Name:\tx\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", 4242},
        {"TracerPid:\t17", 17},
        {"Name:\tx\n", 0},
        {"TracerPid:\t12x\n", 0},
        {"TracerPid:\t99999999999999999999\n", 0},
        {"TracerPid:\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HardwareExceptionCapture::ParseTracerPid(c.status), c.expected) << c.status;
    }
}

TEST(HardwareExceptionCaptureTest, TracedProcessRecordsExcCrash) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_capture_test_out = fds[1];
        CaptureTestDefaultSignals();
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(20);
        // The process is traced from the call above on, so this stop hands control to the parent's
        // loop before the capture starts and looks for a tracer.
        raise(SIGSTOP);
        PosixCrashCapture::SetReportWriter(CaptureTestWriter);
        if (!PosixCrashCapture::Shared().Start()) _exit(21);
        if (HardwareExceptionCapture::IsActive()) _exit(22);
        *g_capture_test_null = 1;
        _exit(0);
    }
    close(fds[1]);
    // The tracer passes every signal on.
    int status = 0;
    for (;;) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFSTOPPED(status)) break;
        // The child's own SIGSTOP is dropped by passing 0, since delivering it would stop the
        // child again. Any other signal, such as the SIGSEGV, is passed on so that the child's
        // handlers and default actions still see it.
        const int sig = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
    }
    std::string output;
    char buffer[1024];
    // Reading only after the child has ended cannot block it: a record is at most 2399 bytes,
    // which the pipe holds. End of file comes because the parent closed its write end above.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof(buffer))) > 0;) {
        output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The same null write records exception type 1 when no tracer is attached; here it has to be
    // 10.
    EXPECT_EQ(output.substr(0, 9), "W 0 11 10") << output;  // EXC_CRASH (SIGSEGV)
}

}  // namespace
