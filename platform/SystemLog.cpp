/*
 * Sends a log line to an installed forwarder or, when there is none, writes warnings and errors to
 * standard error. The forwarder pointer is shared by all threads through an atomic, while the flag
 * that stops recursion belongs to one thread, so one thread's forwarding never diverts another's
 * lines.
 */
#include "platform/SystemLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/WriteAll.h"

namespace platform {
namespace {

std::atomic<SystemLogForwarder> g_forwarder{nullptr};
// Set while this thread is inside the forwarder: a line it logs meanwhile goes to stderr instead
// of back into the logger.
thread_local bool t_forwarding = false;

}  // namespace

void WriteSystemLog(std::string_view text) {
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

void SetSystemLogForwarder(SystemLogForwarder forwarder) {
    g_forwarder.store(forwarder, std::memory_order_release);
}

void SystemLogLine(SystemLogLevel level, const char* tag, const char* file, int line,
                   std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const SystemLogForwarder forwarder = g_forwarder.load(std::memory_order_acquire);
    if (forwarder && !t_forwarding) {
        t_forwarding = true;
        forwarder(level, tag, file, line, text);
        t_forwarding = false;
        return;
    }
    if (level < SystemLogLevel::kWarning) return;
    // The line feed is joined to the text first, so that a single write can carry both.
    std::string out(text);
    out += '\n';
    WriteSystemLog(out);
}

void SystemLogPrintf(SystemLogLevel level, const char* tag, const char* file, int line,
                     const char* format, ...) {
    if (!format) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length before cutting, so a result of 3000 is clamped to 2047, the
    // characters stored before the NUL.
    SystemLogLine(
        level, tag, file, line,
        std::string_view(text, std::min<size_t>(static_cast<size_t>(n), sizeof(text) - 1)));
}

}  // namespace platform
