#pragma once
// Hardware faults (crash type 3). Linux has no exception ports: the capture classifies the signals
// the kernel raises for a faulting instruction, which the signal capture then writes. Set up under
// a tracer (TracerPid in /proc/self/status), it logs the skip and stays inactive, so those faults
// are written as EXC_CRASH. Thread contract: Setup from the crash core; the rest async-signal-safe.

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/crash/PosixCrashCapture.h"

namespace umb_crash {

class HardwareExceptionCapture final : public CrashSubCapture {
  public:
    ~HardwareExceptionCapture() override;
    int32_t GetType() const override { return kCrashTypeHardware; }
    // True in every case; traced: "Debug running, skip hardware exception" in `error`, inactive.
    bool Setup(std::string& error) override;

    // Whether a set-up activated the classification.
    static bool IsActive();
    // The exception type of a kernel-raised `sig` (si_code above 0): SIGSEGV and SIGBUS
    // EXC_BAD_ACCESS, SIGILL EXC_BAD_INSTRUCTION, SIGFPE EXC_ARITHMETIC, SIGTRAP EXC_BREAKPOINT;
    // kExcCrash for anything else and for signals sent by a process.
    static uint32_t ExceptionTypeFor(int sig, int siCode);
    // The TracerPid of a /proc/<pid>/status text; 0 when absent or malformed.
    static int64_t ParseTracerPid(std::string_view status);
};

}  // namespace umb_crash
