#pragma once
// The process's fault capture on Linux. PosixCrashCapture (the CrashCapture of the process, made by
// the factory InstallPosixCrashCapture puts in place) starts five fault captures, kept in a
// process-wide registry once set up: diagnostic payloads (-1), Unix signals (0), allocation failure
// in operator new (1), uncaught C++ exceptions (2) and hardware faults (3). A caught fault claims
// the process's crash (BeginCrashHandling), is written by the report writer, then passed on to the
// handler installed before, so that the process dies the way it would have without the capture.
//
// Fault-time contract: the handlers use only async-signal-safe calls on memory reserved at set-up.
// A watchdog thread, started with the signal capture, kills the process with the fault's own signal
// when the writer is still busy past the deadline. The first fault claims the report for its
// thread; a fault on another thread meanwhile waits, bounded, for that writer, whose signal ends
// the process. The starting thread, each thread named through
// platform::SetCurrentThreadName after Start and each that calls EnsureAlternateStack run signal
// handlers on an alternate stack, so a stack overflow is caught.
//
// Fork: a process forked from the one that set the captures up is not captured. The watchdog and
// the crash worker do not survive fork and the child may only make async-signal-safe calls, so
// its faults go straight to the actions saved before the capture: it writes no report and dies as
// it would without the capture.
//
// Thread contract: Start and Stop come from the crash core under its lock; the handlers run on
// the faulting thread; the fault fields are atomics.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/NoDestructor.h"
#include "telemetry/crash/CrashCapture.h"

namespace umb_crash {

// Crash types of the fault captures.
inline constexpr int32_t kCrashTypeDiagnostic = -1;
inline constexpr int32_t kCrashTypeSignal = 0;
inline constexpr int32_t kCrashTypeNewError = 1;
inline constexpr int32_t kCrashTypeUncaughtException = 2;
inline constexpr int32_t kCrashTypeHardware = 3;

// Exception types recorded for the report (the values its "Exception Type" names).
inline constexpr uint32_t kExcBadAccess = 1;
inline constexpr uint32_t kExcBadInstruction = 2;
inline constexpr uint32_t kExcArithmetic = 3;
inline constexpr uint32_t kExcBreakpoint = 6;
inline constexpr uint32_t kExcCrash = 10;

// Default time a fault may take from its start to being passed on, report and crash worker
// included; past it the watchdog kills the process.
inline constexpr std::chrono::milliseconds kDefaultFaultDeadline{12000};

// What a fault handler hands to the report writer. `info` and `context` are null for faults that
// are not signals; `extraInfo` is empty or zero-terminated text in reserved memory.
struct CrashFault {
    int32_t crashType = 0;
    int signal = 0;
    const siginfo_t* info = nullptr;
    const void* context = nullptr;  // the signal's ucontext_t
    const char* extraInfo = "";
};

// Writes the report of a fault; true when it was written. Called on the faulting thread, inside a
// signal handler for crash type 0: must be async-signal-safe.
using CrashReportWriterFn = bool (*)(const CrashFault& fault);

// One fault capture. The destructor undoes the installation when it succeeded.
class CrashSubCapture {
  public:
    CrashSubCapture() = default;
    CrashSubCapture(const CrashSubCapture&) = delete;
    CrashSubCapture& operator=(const CrashSubCapture&) = delete;
    virtual ~CrashSubCapture() = default;
    virtual int32_t GetType() const = 0;
    // True: installed; false: `error` says why.
    virtual bool Setup(std::string& error) = 0;

    bool IsInstalled() const { return installed_; }

    // The registry's capture for `type`, set up on first use; null with `error` filled when the
    // set-up failed, null with an empty error for an unknown type.
    static std::shared_ptr<CrashSubCapture> Create(int32_t type, std::string& error);

  protected:
    bool installed_ = false;
};

// Unix signals SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and SIGSYS.
class SignalInterruptCapture final : public CrashSubCapture {
  public:
    static constexpr size_t kSignalCount = 7;
    static const int kSignals[kSignalCount];

    ~SignalInterruptCapture() override;
    int32_t GetType() const override { return kCrashTypeSignal; }
    // Gives the calling thread an alternate stack, starts the watchdog and installs the handlers;
    // the previous actions are kept. False when no signal could be installed.
    bool Setup(std::string& error) override;
    // Puts the saved actions back.
    static void Teardown();
};

// Allocation failure: a new handler, reached before operator new gives up.
class NewErrorCapture final : public CrashSubCapture {
  public:
    ~NewErrorCapture() override;
    int32_t GetType() const override { return kCrashTypeNewError; }
    bool Setup(std::string& error) override;
    static void Teardown();
};

// Uncaught C++ exceptions: a terminate handler.
class UncaughtExceptionCapture final : public CrashSubCapture {
  public:
    ~UncaughtExceptionCapture() override;
    int32_t GetType() const override { return kCrashTypeUncaughtException; }
    bool Setup(std::string& error) override;
    static void Teardown();
};

// The handlers the captures install.
void TesqoSignalHandler(int sig, siginfo_t* info, void* context);
void TesqoNewErrorHandler();
[[noreturn]] void TesqoUncaughtExceptionHandler();

// Gives the calling thread an alternate signal stack (64 KiB, freed when the thread ends) unless it
// has one. Call from threads that may overflow their stack; false when none could be set.
bool EnsureAlternateStack();

class PosixCrashCapture final : public CrashCapture {
  public:
    // The process-wide object; never destroyed.
    static PosixCrashCapture& Shared();

    bool Start() override;
    void Stop() override;
    bool IsStarted() const { return started_.load(std::memory_order_acquire); }
    // The crash types of the captures this object started.
    std::map<int32_t, std::shared_ptr<CrashSubCapture>> GetCaptures() const { return captures_; }

    bool TryMarkCrashHappened();
    void ClearCrashHappened();

    // The fault being written: exception type (kExcCrash until a hardware fault), signal (SIGABRT
    // until a signal), si_code and si_addr.
    uint32_t GetExceptionType() const { return exception_type_.load(std::memory_order_relaxed); }
    uint64_t GetSignal() const { return signal_.load(std::memory_order_relaxed); }
    uint64_t GetCode() const { return code_.load(std::memory_order_relaxed); }
    uint64_t GetSubcode() const { return subcode_.load(std::memory_order_relaxed); }
    void SetExceptionType(uint32_t type) { exception_type_.store(type); }
    void SetSignal(uint64_t sig) { signal_.store(sig); }
    void SetCode(uint64_t code) { code_.store(code); }
    void SetSubcode(uint64_t subcode) { subcode_.store(subcode); }

    // The writer the handlers call; null writes nothing (the fault only passes on).
    static void SetReportWriter(CrashReportWriterFn writer);
    static CrashReportWriterFn GetReportWriter();
    // Time from a fault's start to the watchdog's kill; 0 or less: kDefaultFaultDeadline.
    static void SetFaultDeadline(std::chrono::milliseconds deadline);
    static int64_t GetFaultDeadlineMs();

  private:
    friend class platform::NoDestructor<PosixCrashCapture>;
    PosixCrashCapture() = default;

    std::atomic<bool> started_{false};
    std::atomic<bool> crash_happened_{false};
    std::map<int32_t, std::shared_ptr<CrashSubCapture>> captures_;
    std::atomic<uint32_t> exception_type_{kExcCrash};
    std::atomic<uint64_t> signal_{SIGABRT};
    std::atomic<uint64_t> code_{0};
    std::atomic<uint64_t> subcode_{0};
};

// Makes PosixCrashCapture the process's capture (SetCrashCaptureFactory); run before the crash
// core's set-up.
void InstallPosixCrashCapture();

}  // namespace umb_crash
