/*
 * Sorts fault signals into exception types and keeps one process-wide atomic flag that tells
 * whether this sorting is active. Setup clears the flag when the process is being traced and sets
 * it otherwise. ExceptionTypeFor does not consult the flag, so a caller that cares must ask
 * IsActive first.
 */
#include "telemetry/crash/HardwareExceptionCapture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "telemetry/crash/CrashLog.h"

namespace umb_crash {

namespace {

std::atomic<bool> g_hardware_capture_active{false};

}  // namespace

HardwareExceptionCapture::~HardwareExceptionCapture() {
    if (installed_) g_hardware_capture_active.store(false);
}

bool HardwareExceptionCapture::Setup(std::string& error) {
    std::ifstream file("/proc/self/status");
    std::ostringstream text;
    text << file.rdbuf();
    // A status file that cannot be read gives empty text, which parses as 0 and counts as not
    // traced.
    if (ParseTracerPid(text.str()) != 0) {
        CRASH_LOG(kCrashLogInfo, "Debug running, skip hardware exception");
        error = "Debug running, skip hardware exception";
        g_hardware_capture_active.store(false);
        return true;
    }
    CRASH_LOG(kCrashLogInfo, "Install hardware exception classification");
    g_hardware_capture_active.store(true);
    return true;
}

bool HardwareExceptionCapture::IsActive() {
    return g_hardware_capture_active.load();
}

uint32_t HardwareExceptionCapture::ExceptionTypeFor(int sig, int siCode) {
    if (siCode <= 0) return kExcCrash;  // kill, tgkill, raise, sigqueue
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
            return kExcBadAccess;
        case SIGILL:
            return kExcBadInstruction;
        case SIGFPE:
            return kExcArithmetic;
        case SIGTRAP:
            return kExcBreakpoint;
        default:
            return kExcCrash;
    }
}

int64_t HardwareExceptionCapture::ParseTracerPid(std::string_view status) {
    constexpr std::string_view kKey = "TracerPid:";
    size_t at = 0;
    while (at < status.size()) {
        // The last line may lack a newline; find then returns npos, and the minimum cuts it to the
        // text's end.
        const size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        int64_t value = 0;
        bool digits = false;
        for (char c : line.substr(kKey.size())) {
            if (c == ' ' || c == '\t') {
                if (digits) break;
                continue;
            }
            // "TracerPid:\t1234" gives 1234, while "12x" gives 0. Testing the size before
            // multiplying keeps the value far below the int64_t limit.
            if (c < '0' || c > '9' || value > 1'000'000'000) return 0;
            value = value * 10 + (c - '0');
            digits = true;
        }
        return digits ? value : 0;
    }
    return 0;
}

}  // namespace umb_crash
