#pragma once
// Log lines of the audio session manager on the stream log: "<Audio> [Func:<method>] <text>".
// Internal to the session files. Thread contract: any thread.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/core/rtc/RtcLog.h"

namespace zerivo::nerbo::session_log {

__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

}  // namespace zerivo::nerbo::session_log

#define SESSION_LOG(severity, func) RTC_LOG(severity) << "<Audio> [Func:" << (func) << "] "
#define SESSION_LOGF(severity, func, ...) \
    SESSION_LOG(severity, func) << ::zerivo::nerbo::session_log::Format(__VA_ARGS__)
