#include "engine/core/rtc/RtcLog.h"

#include <sys/time.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "engine/core/rtc/RtcLogTesting.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase {
namespace {

constexpr size_t kPrintfBufferSize = 4090;

std::atomic<int32_t> g_output_threshold{kRtcLsNone};

struct SinkHolder {
    platform::Mutex mutex;
    std::function<void(const std::string&)> sink GUARDED_BY(mutex);
};

SinkHolder& Sink() {
    static ::platform::NoDestructor<SinkHolder> holder;
    return holder.get();
}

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

void Output(const std::string& text) {
    char line_prefix[64];
    snprintf(line_prefix, sizeof(line_prefix), "%s", LocalTimePrefix().c_str());
    SinkHolder& holder = Sink();
    {
        platform::MutexLock lock(holder.mutex);
        if (holder.sink) {
            holder.sink(std::string(line_prefix) + " " + text);
            return;
        }
    }
    fprintf(stderr, "%s %s", line_prefix, text.c_str());
    fflush(stderr);
}

}  // namespace

const char* RtcLogSeverityText(int32_t severity) {
    static constexpr const char* kTexts[] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};
    if (severity < 0 || severity > kRtcLsNone) return "";
    return kTexts[severity];
}

RtcLogMessage::RtcLogMessage(const char* file, int line, int32_t severity) : severity_(severity) {
    header_ = "[";
    header_ += RtcLogSeverityText(severity);
    header_ += "] ";
    if (file) {
        header_ += "(";
        header_ += BaseName(file);
        header_ += ":";
        header_ += std::to_string(line);
        header_ += "): ";
    }
}

RtcLogMessage::~RtcLogMessage() {
    if (severity_ < g_output_threshold.load(std::memory_order_relaxed)) return;
    Output(header_ + message_.str() + "\n");
}

void RtcLogPrintf(int32_t severity, const char* format, ...) {
    int line = 0;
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
    size_t len = strnlen(buf, sizeof(buf));
    while (len > 0 && buf[len - 1] == '\n') --len;
    RtcLogMessage message("logging", line, severity);
    message.stream().write(buf, static_cast<std::streamsize>(len));
    // The line feed that ends every stream-log line is added when the message is output.
}

void SetRtcLogForTesting(int32_t min_severity, int32_t output_threshold,
                         std::function<void(const std::string&)> sink) {
    detail::g_rtc_log_min_severity.store(min_severity, std::memory_order_relaxed);
    g_output_threshold.store(output_threshold, std::memory_order_relaxed);
    platform::MutexLock lock(Sink().mutex);
    Sink().sink = std::move(sink);
}

void ResetRtcLogForTesting() {
    SetRtcLogForTesting(kRtcLsNone, kRtcLsNone, nullptr);
}

}  // namespace avbase
