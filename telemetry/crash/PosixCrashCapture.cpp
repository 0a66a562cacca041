/*
 * Installs the process's fault handlers and carries a caught fault from the handler to the report
 * writer and on to whatever handled it before. Each handler first rules out a forked child, then
 * claims the fault with an atomic thread id, arms the watchdog, calls the writer, ends the claim
 * and passes the fault on. The handlers are plain functions, so they share file-level state: saved
 * actions, previous handlers, the claim and the watchdog's two pipes. Set-up must fill that state
 * before a handler relies on it, which is why pids, flags and saved actions are stored in a fixed
 * order.
 */
#include "telemetry/crash/PosixCrashCapture.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/NoDestructor.h"
#include "platform/ThreadName.h"
#include "telemetry/crash/CrashDumpContext.h"
#include "telemetry/crash/CrashFormat.h"
#include "telemetry/crash/CrashLog.h"
#include "telemetry/crash/CrashSDKCore.h"
#include "telemetry/crash/CrashStat.h"
#include "telemetry/crash/DiagnosticPayloadCapture.h"
#include "telemetry/crash/HardwareExceptionCapture.h"
#include "telemetry/crash/PosixCrashReport.h"

namespace umb_crash {

// The order fixes the index into g_posix_saved: entry i there is the previous action of
// kSignals[i], so install, restore and PosixSignalIndex must all walk this one table.
const int SignalInterruptCapture::kSignals[kSignalCount] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                                            SIGFPE, SIGSEGV, SIGSYS};

namespace {

// Usable size only; PosixAltStack maps one guard page on top of this.
constexpr size_t kPosixAltStackBytes = 64 * 1024;
// Longer exception text is cut to fit by snprintf, terminator included.
constexpr size_t kPosixExtraInfoBytes = 2048;
constexpr size_t kPosixWatchdogStackBytes = 64 * 1024;

// Saved previous signal actions, one per table entry; valid while g_posix_saved_valid is set.
struct sigaction g_posix_saved[SignalInterruptCapture::kSignalCount];
std::atomic<bool> g_posix_saved_valid{false};

// Null both when nothing was installed before and after Teardown, so the handlers copy it to a
// local before they call Teardown.
std::new_handler g_posix_prev_new_handler = nullptr;
std::terminate_handler g_posix_prev_terminate = nullptr;

std::atomic<CrashReportWriterFn> g_posix_writer{nullptr};
std::atomic<int64_t> g_posix_deadline_ms{kDefaultFaultDeadline.count()};

// The thread that claimed the fault's report (0: none; kept once a report was written), whether
// it is still writing, and when it finished (monotonic ms).
std::atomic<int32_t> g_posix_writer_tid{0};
// Waiters poll this flag, while the tid tells them whose report it is and, once writing has ended,
// whether a report came of it.
std::atomic<bool> g_posix_writing{false};
std::atomic<int64_t> g_posix_writer_end_ms{0};

// The process whose captures were set up; a forked child differs and is not captured.
std::atomic<pid_t> g_posix_capture_pid{0};

// Watchdog: armed with the fault's signal through arm pipe, disarmed through the done pipe.
int g_posix_arm_fds[2] = {-1, -1};
// Non-blocking, unlike the arm pipe: PosixBeginWriter drains it until a read fails, which would
// hang the faulting thread on a blocking pipe.
int g_posix_done_fds[2] = {-1, -1};
std::atomic<bool> g_posix_watchdog_started{false};
pid_t g_posix_watchdog_pid = 0;  // a forked child has no watchdog

char g_posix_extra_info[kPosixExtraInfoBytes];
char g_posix_begin_detail[kCrashDetailMaxBytes + 1];  // 20104's detail of an exception

// Uses the kernel's thread id, which is never 0 for a running thread, so 0 can stand for "no
// writer" in g_posix_writer_tid.
int32_t PosixCurrentTid() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

// The monotonic clock keeps deadlines right when the wall clock is set while a fault is being
// written.
int64_t PosixMonotonicMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PosixSleepMs(int64_t ms) {
    // Splits into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // On an interruption nanosleep stores the time left in the same variable, so the retry sleeps
    // the remainder and not the full span again.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

int PosixSignalIndex(int sig) {
    for (size_t i = 0; i < SignalInterruptCapture::kSignalCount; ++i) {
        if (SignalInterruptCapture::kSignals[i] == sig) return static_cast<int>(i);
    }
    return -1;
}

// Body of the watchdog thread: blocks until a signal number arrives on the arm pipe, then waits
// for the done byte until the deadline. An answer in time sends it back to waiting; otherwise it
// ends the process.
void PosixRunWatchdog() {
    sigset_t all;
    sigemptyset(&all);
    for (int sig : SignalInterruptCapture::kSignals) sigaddset(&all, sig);
    // A new thread inherits its creator's mask, and the faulting thread has the signal blocked
    // inside its handler. Unblocking here leaves at least one thread that can take the
    // process-wide kill below.
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    for (;;) {
        unsigned char sig = 0;
        const ssize_t got = read(g_posix_arm_fds[0], &sig, 1);
        if (got != 1) {
            if (got < 0 && errno == EINTR) continue;
            // End of file or a real read error: the thread ends, since no arming byte can be
            // expected any more.
            return;
        }
        // The deadline is read anew at each arming, so a changed value applies from the next
        // fault.
        const int64_t end = PosixMonotonicMs() + g_posix_deadline_ms.load();
        bool done = false;
        // The time left is worked out again each round, so a poll cut short by a signal neither
        // ends the wait early nor lengthens it.
        for (int64_t left = end - PosixMonotonicMs(); left > 0 && !done;
             left = end - PosixMonotonicMs()) {
            pollfd answer = {g_posix_done_fds[0], POLLIN, 0};
            const int ready = poll(&answer, 1, static_cast<int>(left));
            unsigned char byte = 0;
            if (ready > 0 && read(g_posix_done_fds[0], &byte, 1) == 1) done = true;
        }
        if (done) continue;
        // The writer is stuck: end the process with the fault's own signal.
        struct sigaction fallback = {};
        // The default action has to be in place before the kill; with TesqoSignalHandler still
        // installed, the signal would only enter the capture again.
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        kill(getpid(), sig);
        // Gives the signal time to take effect. If the process still lives, it exits without
        // running exit handlers, with the shell's code for a signal death: SIGSEGV, 11, gives 139.
        PosixSleepMs(1000);
        _exit(128 + sig);
    }
}

// The pid check matters after fork: the child inherits the flag as true but not the thread, and
// would otherwise arm a watchdog that does not exist in it.
bool PosixWatchdogServes() {
    return g_posix_watchdog_started.load() && g_posix_watchdog_pid == getpid();
}

// Idempotent within one process. On failure every descriptor opened here is closed again and the
// started flag stays false, so the handlers run without a watchdog.
bool PosixStartWatchdog() {
    if (PosixWatchdogServes()) return true;
    if (g_posix_watchdog_started.exchange(false)) {  // the parent's pipes, in a forked child
        for (int fd :
             {g_posix_arm_fds[0], g_posix_arm_fds[1], g_posix_done_fds[0], g_posix_done_fds[1]}) {
            close(fd);
        }
    }
    // Close-on-exec keeps the pipe ends out of programs the process launches.
    if (pipe2(g_posix_arm_fds, O_CLOEXEC) != 0) return false;
    if (pipe2(g_posix_done_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(g_posix_arm_fds[0]);
        close(g_posix_arm_fds[1]);
        return false;
    }
    // A small stack of its own: the watchdog only polls and kills.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kPosixWatchdogStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void*) -> void* {
            pthread_setname_np(pthread_self(), "BaseCrsh-Watch");
            PosixRunWatchdog();
            return nullptr;
        },
        nullptr);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        for (int fd :
             {g_posix_arm_fds[0], g_posix_arm_fds[1], g_posix_done_fds[0], g_posix_done_fds[1]}) {
            close(fd);
        }
        // pthread_create returns its error instead of setting errno, and the closes above may
        // change errno; the caller logs errno.
        errno = created;
        return false;
    }
    // Stored before the flag, so a thread that sees the flag set also sees the matching pid.
    g_posix_watchdog_pid = getpid();
    g_posix_watchdog_started.store(true);
    return true;
}

bool PosixForkedChild() {
    const pid_t owner = g_posix_capture_pid.load();
    // An owner of 0 means no set-up has run yet, which does not count as a fork.
    return owner != 0 && owner != getpid();
}

enum class PosixClaim {
    kWriter,  // this thread writes the report
    kBusy,    // another thread claimed it first
    kDone,    // no report now: claimed on this thread before, or the crash was marked already
};

// Claims the report for this thread. The writer's thread is recorded by the claim itself, so a
// fault arriving at the same moment always finds whom to wait for.
PosixClaim PosixClaimWriter() {
    const int32_t self = PosixCurrentTid();
    int32_t expected = 0;
    // The exchange succeeds for one thread only. A loser that finds its own id is a nested fault,
    // for example a crash inside the writer or the SIGABRT that follows a reported exception; it
    // gets kDone so that it neither writes again nor waits for itself.
    if (!g_posix_writer_tid.compare_exchange_strong(expected, self)) {
        return expected == self ? PosixClaim::kDone : PosixClaim::kBusy;
    }
    g_posix_writing.store(true);
    if (!PosixCrashCapture::Shared().TryMarkCrashHappened()) {
        // The crash was marked elsewhere, so the claim is rolled back, the writing flag first;
        // otherwise later faults would wait on a writer that never started.
        g_posix_writing.store(false);
        g_posix_writer_tid.store(0);
        return PosixClaim::kDone;
    }
    return PosixClaim::kWriter;
}

// Begins writing on this thread; the watchdog counts from here.
void PosixBeginWriter(int sig) {
    // Without a watchdog the report is still written, just with no deadline enforced.
    if (!PosixWatchdogServes()) return;
    unsigned char byte = 0;
    // A leftover done byte would make the watchdog take this new fault as finished at once, so the
    // pipe is emptied before arming.
    while (read(g_posix_done_fds[0], &byte, 1) == 1) {
    }  // a late answer of an earlier fault
    // One byte is enough, since the captured signal numbers are all far below 256.
    byte = static_cast<unsigned char>(sig);
    if (write(g_posix_arm_fds[1], &byte, 1) != 1) return;
}

// Ends the claim: an unwritten fault frees it for the next one, a written one keeps its thread.
void PosixEndWriter(bool written) {
    if (PosixWatchdogServes()) {
        const unsigned char byte = 'd';
        if (write(g_posix_done_fds[1], &byte, 1) != 1) {
            // The watchdog will end the process at the deadline; nothing else to do here.
        }
    }
    // Cleared before the tid is released: a thread that claims next must not find the old mark and
    // give up its report.
    if (!written) PosixCrashCapture::Shared().ClearCrashHappened();
    // Stored before the writing flag drops, because a waiter leaves its loop on that flag and then
    // counts its grace period from this time.
    g_posix_writer_end_ms.store(PosixMonotonicMs());
    g_posix_writing.store(false);
    if (!written) g_posix_writer_tid.store(0);
}

// A fault while another thread writes: wait for that writer, whose signal ends the process.
void PosixWaitForWriter() {
    const int32_t writer = g_posix_writer_tid.load();
    // A nested fault on the writer's own thread must not wait, since the writer cannot finish
    // while its handler is running.
    if (writer == 0 || writer == PosixCurrentTid()) return;
    // Upper bound for both waits below, one second past the watchdog's deadline: 13000 ms with the
    // default of 12000.
    const int64_t end = PosixMonotonicMs() + g_posix_deadline_ms.load() + 1000;
    while (g_posix_writing.load() && PosixMonotonicMs() < end) PosixSleepMs(5);
    if (g_posix_writer_tid.load() == 0) return;  // nothing was written: this fault goes on
    // The writer now passes its own fault on; give it a second from its end to end the process.
    const int64_t grace = g_posix_writer_end_ms.load() + 1000;
    while (PosixMonotonicMs() < grace && PosixMonotonicMs() < end) PosixSleepMs(10);
}

bool PosixCallWriter(const CrashFault& fault) {
    const CrashReportWriterFn writer = g_posix_writer.load();
    // A missing writer counts as "not written", which makes PosixEndWriter free the claim.
    return writer != nullptr && writer(fault);
}

void PosixRestoreSignals() {
    // The exchange lets one caller restore and turns later or concurrent calls into no-ops, so a
    // handler installed after the restore is not overwritten by a second one.
    if (!g_posix_saved_valid.exchange(false)) return;
    for (size_t i = 0; i < SignalInterruptCapture::kSignalCount; ++i) {
        sigaction(SignalInterruptCapture::kSignals[i], &g_posix_saved[i], nullptr);
    }
}

// Puts the previous actions back and hands the signal to the one of `sig`.
void PosixPassSignalOn(int sig, siginfo_t* info, void* context) {
    const int index = PosixSignalIndex(sig);
    struct sigaction previous = {};
    // Has to be evaluated before PosixRestoreSignals, which clears the flag.
    const bool known = index >= 0 && g_posix_saved_valid.load();
    if (known) previous = g_posix_saved[index];
    PosixRestoreSignals();
    // A three-argument handler is called directly so that it sees the original siginfo and
    // context; a raised signal would carry new ones without the fault address.
    if (known && (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    raise(sig);  // blocked while this handler runs: delivered when it returns
}

// Alternate stack of a thread, released when the thread ends.
class PosixAltStack {
  public:
    PosixAltStack() = default;
    PosixAltStack(const PosixAltStack&) = delete;
    PosixAltStack& operator=(const PosixAltStack&) = delete;
    // Runs at thread exit. The kernel must forget the stack before it is unmapped, or a late
    // signal would be delivered onto memory that is gone. A stack this object did not create
    // leaves memory_ null and is not touched.
    ~PosixAltStack() {
        if (memory_ == nullptr) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, bytes_);
    }

    // Returns true if the thread already has an alternate stack, from here or from elsewhere;
    // otherwise maps and registers one. memory_ is set only after success, so a failed attempt can
    // be repeated.
    bool Ensure() {
        if (memory_ != nullptr) return true;
        stack_t current = {};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
            return true;  // the thread's own
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // With 4096-byte pages this maps 69632 bytes: the guard page first, then the 65536 usable
        // bytes. Stacks grow downwards, so an overrun hits the guard instead of neighbouring
        // memory.
        bytes_ = kPosixAltStackBytes + page;
        void* memory =
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        mprotect(memory, page, PROT_NONE);  // guard below the stack
        stack_t stack = {};
        stack.ss_sp = static_cast<char*>(memory) + page;
        stack.ss_size = kPosixAltStackBytes;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, bytes_);
            return false;
        }
        memory_ = memory;
        return true;
    }

  private:
    void* memory_ = nullptr;
    size_t bytes_ = 0;
};

// One object per thread, because sigaltstack applies only to the thread that calls it.
thread_local PosixAltStack t_posix_alt_stack;

using PosixCaptureRegistry = std::map<int32_t, std::shared_ptr<CrashSubCapture>>;

// Holds its own reference to each capture, so one that was set up stays installed even when
// PosixCrashCapture drops its references.
PosixCaptureRegistry& PosixRegistry() {
    static platform::NoDestructor<PosixCaptureRegistry> registry;
    return *registry;
}

std::shared_ptr<CrashSubCapture> PosixMakeCapture(int32_t type) {
    switch (type) {
        case kCrashTypeDiagnostic:
            return std::make_shared<DiagnosticPayloadCapture>();
        case kCrashTypeSignal:
            return std::make_shared<SignalInterruptCapture>();
        case kCrashTypeNewError:
            return std::make_shared<NewErrorCapture>();
        case kCrashTypeUncaughtException:
            return std::make_shared<UncaughtExceptionCapture>();
        case kCrashTypeHardware:
            return std::make_shared<HardwareExceptionCapture>();
        default:
            return nullptr;
    }
}

// "Application Specific Information" of the exception being handled, into g_posix_extra_info.
void PosixDescribeException() {
    // Stays "unknown", with an empty reason, when terminate was called with no exception in
    // flight.
    const char* type_name = "unknown";
    char* demangled = nullptr;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        // Falls back to the mangled name when demangling fails.
        type_name = status == 0 && demangled != nullptr ? demangled : type->name();
    }
    const char* reason = "";
    std::exception_ptr current = std::current_exception();
    if (current) {
        // Rethrowing is the way to reach what() from an exception_ptr. The text stays valid after
        // the catch because `current` keeps the exception alive.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
        }
    }
    snprintf(g_posix_extra_info, sizeof(g_posix_extra_info),
             "Application Specific Information:\n*** Terminating app due to uncaught exception "
             "'%s', reason: '%s'\n",
             type_name, reason);
    // A std::runtime_error("bad") gives "name: std::runtime_error, reason: bad".
    snprintf(g_posix_begin_detail, sizeof(g_posix_begin_detail), "name: %s, reason: %s", type_name,
             reason);
    // Comes after both snprintf calls, since type_name may point into this buffer; freeing null is
    // harmless.
    free(demangled);
}

// 20104's detail of a signal, "Code: <signo>, SubCode: <si_code>", without printf.
void PosixBeginSignalEvent(int signo, int code) {
    // The longest text is 39 characters: 6 and 11 for the labels plus up to 11 for each int, so 64
    // leaves room.
    char detail[64];
    CrashTextWriter text(-1, detail, sizeof(detail));
    text.Text("Code: ").Dec(signo).Text(", SubCode: ").Dec(code);
    CrashSDKCore::GetInstance().OnCrashBegin(kCrashTypeSignal, text.Collected());
}

}  // namespace

// Returns the registered capture or makes, sets up and registers a new one. Only a successful
// set-up is registered, so a failed type is tried afresh on the next call. There is no lock here;
// callers must not run it concurrently.
std::shared_ptr<CrashSubCapture> CrashSubCapture::Create(int32_t type, std::string& error) {
    PosixCaptureRegistry& registry = PosixRegistry();
    if (auto found = registry.find(type); found != registry.end()) {
        CRASH_LOG(kCrashLogDetail, "Create capture for crash type:%d from crash", type);
        return found->second;
    }
    std::shared_ptr<CrashSubCapture> capture = PosixMakeCapture(type);
    if (!capture) {
        CRASH_LOG(kCrashLogError, "Can not found capture for crash type: %d", type);
        // The empty error is how a caller tells an unknown type from a failed set-up.
        error.clear();
        return nullptr;
    }
    std::string setup_error;
    // The destructors tear down only when this flag is set, so a capture whose set-up failed
    // leaves the handlers alone.
    capture->installed_ = capture->Setup(setup_error);
    if (!capture->installed_) {
        CRASH_LOG(kCrashLogError, "Setup capture for crash type: %d ERROR! %s", type,
                  setup_error.c_str());
        error = setup_error;
        return nullptr;
    }
    CRASH_LOG(kCrashLogInfo, "Create capture for crash type:%d SUCCESS", type);
    registry[type] = capture;
    return capture;
}

SignalInterruptCapture::~SignalInterruptCapture() {
    if (installed_) Teardown();
}

bool SignalInterruptCapture::Setup(std::string& error) {
    g_posix_capture_pid.store(getpid());
    // A missing alternate stack or watchdog is logged but not fatal: faults are still captured,
    // without stack-overflow cover or a deadline.
    if (!EnsureAlternateStack()) {
        CRASH_LOG(kCrashLogError, "PosixCrashHandler: no alternate stack, errno %d", errno);
    }
    if (!PosixStartWatchdog()) {
        CRASH_LOG(kCrashLogError, "PosixCrashHandler: no watchdog, errno %d", errno);
    }
    // An entry that sigaction fails to fill then has no SA_SIGINFO flag and a null handler instead
    // of stale values.
    std::memset(g_posix_saved, 0, sizeof(g_posix_saved));
    std::string failed;
    size_t installed = 0;
    for (size_t i = 0; i < kSignalCount; ++i) {
        const int sig = kSignals[i];
        struct sigaction action = {};
        action.sa_sigaction = TesqoSignalHandler;
        // Only the signal itself is blocked during its handler. A different captured signal, say
        // SIGSEGV while SIGABRT is being written, still gets in and is sorted out by
        // PosixClaimWriter.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, sig);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (sigaction(sig, &action, &g_posix_saved[i]) != 0) {
            CRASH_LOG(kCrashLogError, "PosixCrashHandler::install signal %d error", sig);
            if (!failed.empty()) failed += ", ";
            failed += std::to_string(sig);
            continue;
        }
        ++installed;
    }
    // Set after the loop, so a reader that sees the flag finds the whole table filled.
    g_posix_saved_valid.store(true);
    if (!failed.empty()) error = "install signal capture error for " + failed;
    // Partial success counts: with one of the seven signals failing, this returns true although
    // `error` names the failed one.
    return installed > 0;
}

void SignalInterruptCapture::Teardown() {
    PosixRestoreSignals();
}

NewErrorCapture::~NewErrorCapture() {
    if (installed_) Teardown();
}

bool NewErrorCapture::Setup(std::string&) {
    g_posix_capture_pid.store(getpid());
    const std::new_handler current = std::get_new_handler();
    // Saving our own handler as the previous one would make it call itself without end after a
    // repeated set-up.
    if (current != TesqoNewErrorHandler) g_posix_prev_new_handler = current;
    std::set_new_handler(TesqoNewErrorHandler);
    return true;
}

void NewErrorCapture::Teardown() {
    // If other code has installed a handler since, it stays in place; only our own is replaced.
    if (std::get_new_handler() == TesqoNewErrorHandler) {
        std::set_new_handler(g_posix_prev_new_handler);
    }
    g_posix_prev_new_handler = nullptr;
}

UncaughtExceptionCapture::~UncaughtExceptionCapture() {
    if (installed_) Teardown();
}

bool UncaughtExceptionCapture::Setup(std::string&) {
    g_posix_capture_pid.store(getpid());
    const std::terminate_handler current = std::get_terminate();
    // The same guard as for the new handler: ours must never become its own predecessor.
    if (current != TesqoUncaughtExceptionHandler) g_posix_prev_terminate = current;
    std::set_terminate(TesqoUncaughtExceptionHandler);
    return true;
}

void UncaughtExceptionCapture::Teardown() {
    if (std::get_terminate() == TesqoUncaughtExceptionHandler) {
        std::set_terminate(g_posix_prev_terminate);
    }
    g_posix_prev_terminate = nullptr;
}

void TesqoSignalHandler(int sig, siginfo_t* info, void* context) {
    // Later calls change errno, and the interrupted code may go on reading it if the signal turns
    // out not to end the process.
    const int saved_errno = errno;
    if (PosixForkedChild()) {
        PosixPassSignalOn(sig, info, context);
    } else if (BeginCrashHandling(kCrashTypeSignal)) {
        CRASH_LOG(kCrashLogInfo,
                  "PosixCrashHandler::singal happend, signal = %d; si_signo: %lld, si_addr: %lld, "
                  "si_code: %lld",
                  sig, info ? static_cast<long long>(info->si_signo) : 0LL,
                  info ? static_cast<long long>(reinterpret_cast<intptr_t>(info->si_addr)) : 0LL,
                  info ? static_cast<long long>(info->si_code) : 0LL);
        PosixCrashCapture& capture = PosixCrashCapture::Shared();
        const PosixClaim claim = PosixClaimWriter();
        if (claim != PosixClaim::kWriter) {
            CRASH_LOG(kCrashLogError, "TesqoSignalHandler::already had crash happend, signal: %d",
                      sig);
            // A writer on another thread gets time to finish, since passing this signal on at once
            // could kill the process halfway through its report.
            if (claim == PosixClaim::kBusy) PosixWaitForWriter();
        } else {
            // Armed before the begin event, so a hang in that call also falls under the deadline.
            PosixBeginWriter(sig);
            PosixBeginSignalEvent(info ? info->si_signo : sig, info ? info->si_code : 0);
            capture.SetSignal(static_cast<uint64_t>(info ? info->si_signo : sig));
            // Widened through a signed type, so negative codes keep their sign bits: -1 becomes
            // 0xFFFFFFFFFFFFFFFF. These fields are set before the writer runs so that it can read
            // them.
            capture.SetCode(static_cast<uint64_t>(static_cast<int64_t>(info ? info->si_code : 0)));
            capture.SetSubcode(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
            // Without an active hardware capture the exception type keeps its earlier value,
            // kExcCrash unless something set it.
            if (HardwareExceptionCapture::IsActive() && info != nullptr) {
                capture.SetExceptionType(
                    HardwareExceptionCapture::ExceptionTypeFor(sig, info->si_code));
            }
            PosixEndWriter(PosixCallWriter({kCrashTypeSignal, sig, info, context, ""}));
        }
        PosixPassSignalOn(sig, info, context);
    } else {
        // BeginCrashHandling declined this fault, but another thread may still be writing, so it
        // waits before letting the signal through.
        PosixWaitForWriter();
        PosixPassSignalOn(sig, info, context);
    }
    errno = saved_errno;
}

void TesqoNewErrorHandler() {
    CRASH_LOG(kCrashLogInfo, "TesqoNewErrorHandler::new error happend");
    if (PosixForkedChild()) {
        // Not captured: on to the previous handler or bad_alloc.
    } else if (BeginCrashHandling(kCrashTypeNewError)) {
        const PosixClaim claim = PosixClaimWriter();
        if (claim != PosixClaim::kWriter) {
            CRASH_LOG(kCrashLogError, "TesqoNewErrorHandler::already had crash happend");
            if (claim == PosixClaim::kBusy) PosixWaitForWriter();
        } else {
            // No signal exists here; SIGABRT is what the watchdog would kill with if the writer
            // hangs.
            PosixBeginWriter(SIGABRT);
            CrashSDKCore::GetInstance().OnCrashBegin(kCrashTypeNewError, "");
            PosixEndWriter(PosixCallWriter({kCrashTypeNewError, SIGABRT, nullptr, nullptr, ""}));
        }
    } else {
        PosixWaitForWriter();
    }
    // Copied before Teardown, which clears the global. After this call returns, operator new tries
    // the allocation again with the previous handler back in place.
    const std::new_handler previous = g_posix_prev_new_handler;
    NewErrorCapture::Teardown();
    // With no previous handler operator new goes on to throw std::bad_alloc.
    if (previous != nullptr) previous();
}

void TesqoUncaughtExceptionHandler() {
    if (PosixForkedChild()) {
        // Not captured: on to the previous handler.
    } else if (BeginCrashHandling(kCrashTypeUncaughtException)) {
        const PosixClaim claim = PosixClaimWriter();
        if (claim != PosixClaim::kWriter) {
            CRASH_LOG(kCrashLogError, "TesqoUncaughtExceptionHandler::already had crash happend");
            if (claim == PosixClaim::kBusy) PosixWaitForWriter();
        } else {
            PosixBeginWriter(SIGABRT);
            // Fills both static buffers, so it has to run before the begin event and the writer,
            // which use them.
            PosixDescribeException();
            CrashSDKCore::GetInstance().OnCrashBegin(kCrashTypeUncaughtException,
                                                     g_posix_begin_detail);
            PosixEndWriter(PosixCallWriter(
                {kCrashTypeUncaughtException, SIGABRT, nullptr, nullptr, g_posix_extra_info}));
        }
    } else {
        PosixWaitForWriter();
    }
    const std::terminate_handler previous = g_posix_prev_terminate;
    UncaughtExceptionCapture::Teardown();
    if (previous != nullptr) previous();
    // Reached when there is no previous handler or it returns. The SIGABRT raised here enters
    // TesqoSignalHandler if that is installed; with a report already written, this thread still
    // holds the claim, so the signal is just passed on.
    std::abort();
}

bool EnsureAlternateStack() {
    return t_posix_alt_stack.Ensure();
}

PosixCrashCapture& PosixCrashCapture::Shared() {
    static platform::NoDestructor<PosixCrashCapture> shared;
    return *shared;
}

bool PosixCrashCapture::Start() {
    // A repeated start is a no-op.
    if (started_.load()) return true;
    // What the report of a fault reads, reserved before any handler can run.
    ReserveCrashReport();
    // Threads named from here on get an alternate stack, so their stack overflows are caught.
    platform::SetThreadNamedHook(EnsureAlternateStack);
    for (int32_t type : {kCrashTypeDiagnostic, kCrashTypeHardware, kCrashTypeUncaughtException,
                         kCrashTypeSignal, kCrashTypeNewError}) {
        std::string error;
        std::shared_ptr<CrashSubCapture> capture = CrashSubCapture::Create(type, error);
        if (!capture) {
            CRASH_LOG(kCrashLogError, "Create capture for %d error!! %s", type, error.c_str());
            // Drops this object's references only. Captures that did set up stay in the registry,
            // and a later Start picks them up from there.
            captures_.clear();
            return false;
        }
        captures_[type] = std::move(capture);
    }
    started_.store(true);
    return true;
}

void PosixCrashCapture::Stop() {
    if (!started_.load()) return;
    // The registry still holds the captures, so the handlers stay installed; a new Start finds
    // them without running Setup again.
    captures_.clear();
    started_.store(false);
}

bool PosixCrashCapture::TryMarkCrashHappened() {
    bool expected = false;
    // Succeeds for one caller until ClearCrashHappened; PosixClaimWriter relies on that to allow a
    // single report.
    return crash_happened_.compare_exchange_strong(expected, true);
}

void PosixCrashCapture::ClearCrashHappened() {
    crash_happened_.store(false);
}

void PosixCrashCapture::SetReportWriter(CrashReportWriterFn writer) {
    g_posix_writer.store(writer);
}

CrashReportWriterFn PosixCrashCapture::GetReportWriter() {
    return g_posix_writer.load();
}

void PosixCrashCapture::SetFaultDeadline(std::chrono::milliseconds deadline) {
    g_posix_deadline_ms.store(deadline.count() > 0 ? deadline.count()
                                                   : kDefaultFaultDeadline.count());
}

int64_t PosixCrashCapture::GetFaultDeadlineMs() {
    return g_posix_deadline_ms.load();
}

void InstallPosixCrashCapture() {
    // A writer chosen earlier is kept; HandleCrash is just the default.
    if (PosixCrashCapture::GetReportWriter() == nullptr)
        PosixCrashCapture::SetReportWriter(HandleCrash);
    // The shared object is static, so the shared_ptr handed out has a deleter that does nothing; a
    // real delete would destroy memory that was never allocated on its own.
    SetCrashCaptureFactory([]() -> std::shared_ptr<CrashCapture> {
        static platform::NoDestructor<std::shared_ptr<PosixCrashCapture>> holder(
            std::shared_ptr<PosixCrashCapture>(&PosixCrashCapture::Shared(),
                                               [](PosixCrashCapture*) {}));
        return *holder;
    });
}

}  // namespace umb_crash
