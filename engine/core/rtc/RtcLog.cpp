/*
 * Turns finished stream or printf-style messages into log lines. A message collects text in its
 * stream and its destructor sends it on, normally to the engine's logger under module rtc. While a
 * test override of the minimum severity is set, a second threshold applies and a test sink may
 * take the line instead. The override and threshold are atomics; the sink has its own mutex.
 */
#include "engine/core/rtc/RtcLog.h"

#include <sys/time.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "engine/core/log/LogSwitches.h"
#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/rtc/RtcLogTesting.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {

constexpr size_t kPrintfBufferSize = 4090;

// Severities go to the logger as plain numbers without conversion, so both scales must agree.
static_assert(kRtcLsSensitive == umb_logger::kLevelSensitive &&
              kRtcLsError == umb_logger::kLevelError && kRtcLsNone == umb_logger::kLevelNone);

// The test destination: used while a test override of the minimum severity is set.
std::atomic<int32_t> g_output_threshold{kRtcLsNone};

struct SinkHolder {
    platform::Mutex mutex;
    std::function<void(const std::string&)> sink GUARDED_BY(mutex);
};

SinkHolder& Sink() {
    static ::platform::NoDestructor<SinkHolder> holder;
    return holder.get();
}

// Accepts both separators, so "a/b\c.cpp" gives "c.cpp"; a name without one is returned whole. The
// file must not be null, which TestLine checks first.
const char* BaseName(const char* file) {
    const char* base = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

std::string LocalTimePrefix() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char buf[64];
    snprintf(buf, sizeof(buf), "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

// The former stand-alone layout, for a test sink: "[<time>] [<severity>] (<file>:<line>): text\n".
std::string TestLine(const char* file, int line, int32_t severity, const std::string& text) {
    std::string out = LocalTimePrefix() + " [" + RtcLogSeverityText(severity) + "] ";
    if (file) out += std::string("(") + BaseName(file) + ":" + std::to_string(line) + "): ";
    return out + text + "\n";
}

// True when a test sink took the line.
bool ToTestSink(const char* file, int line, int32_t severity, const std::string& text) {
    SinkHolder& holder = Sink();
    // The mutex stays held during the sink call, so lines arrive one at a time and the sink cannot
    // be replaced while it runs.
    platform::MutexLock lock(holder.mutex);
    // Without a sink the caller falls through to the logger.
    if (!holder.sink) return false;
    holder.sink(TestLine(file, line, severity, text));
    return true;
}

}  // namespace

namespace detail {

bool RtcLogAdmittedByLogger(int32_t severity) {
    return umb_logger::Admits(umb_logger::kModuleRtc, severity);
}

int32_t RtcLogLoggerMinSeverity() {
    // A disabled module reports kRtcLsNone, which lies above all the severities that carry text.
    return umb_logger::IsModuleEnabled(umb_logger::kModuleRtc)
               ? umb_logger::ModuleMinLevel(umb_logger::kModuleRtc)
               : kRtcLsNone;
}

}  // namespace detail

const char* RtcLogSeverityText(int32_t severity) {
    static constexpr const char* kTexts[] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};
    // The range check guards the index: the table covers exactly 0 to kRtcLsNone.
    if (severity < 0 || severity > kRtcLsNone) return "";
    return kTexts[severity];
}

RtcLogMessage::RtcLogMessage(const char* file, int line, int32_t severity)
    : file_(file), line_(line), severity_(severity) {}

// Output happens here, once the whole stream expression has been evaluated, so a line leaves in
// one piece.
RtcLogMessage::~RtcLogMessage() {
    const std::string text = message_.str();
    if (detail::g_rtc_log_min_severity.load(std::memory_order_relaxed) !=
        detail::kRtcLogFollowLogger) {
        // This threshold applies only under the override: with threshold 4, a severity 3 line is
        // built but dropped here.
        if (severity_ < g_output_threshold.load(std::memory_order_relaxed)) return;
        if (ToTestSink(file_, line_, severity_, text)) return;
    }
    // The text is passed as an argument to "%s", so percent signs in a message are not read as
    // format directives.
    UmbLog(severity_, umb_logger::kModuleRtc, file_, static_cast<uint32_t>(line_), "", "%s",
           text.c_str());
}

void RtcLogPrintf(int32_t severity, const char* format, ...) {
    int line = 0;
    // Each accepted severity has a fixed line number, since the real call site is not known here;
    // other severities return before any formatting.
    switch (severity) {
        case kRtcLsInfo:
            line = 742;
            break;
        case kRtcLsWarning:
            line = 745;
            break;
        case kRtcLsError:
            line = 748;
            break;
        default:
            return;
    }
    if (!RtcLogIsOn(severity) || format == nullptr) return;
    char buf[kPrintfBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    // vsnprintf ends the text with a null even when it cuts it, so the length is taken from the
    // buffer. The loop then turns "a\n\n" into "a".
    size_t len = strnlen(buf, sizeof(buf));
    while (len > 0 && buf[len - 1] == '\n') --len;
    // The line is written when this object is destroyed at the end of the function, after the text
    // has been added below.
    RtcLogMessage message("logging", line, severity);
    message.stream().write(buf, static_cast<std::streamsize>(len));
}

void SetRtcLogForTesting(int32_t min_severity, int32_t output_threshold,
                         std::function<void(const std::string&)> sink) {
    detail::g_rtc_log_min_severity.store(min_severity, std::memory_order_relaxed);
    g_output_threshold.store(output_threshold, std::memory_order_relaxed);
    platform::MutexLock lock(Sink().mutex);
    Sink().sink = std::move(sink);
}

void ResetRtcLogForTesting() {
    // Restoring kRtcLogFollowLogger makes the destructor skip the threshold and the sink.
    SetRtcLogForTesting(detail::kRtcLogFollowLogger, kRtcLsNone, nullptr);
}

}  // namespace avbase
