/*
 * Formats a printf-style message into a fixed buffer and passes it to the platform's log at error
 * level.
 */
#include "engine/core/async/SystemLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/SystemLog.h"

namespace avbase::async_task::detail {

void SystemLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text) - 1, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the untruncated length: a 5000-character message leaves 1022 characters in
    // the buffer, so the view must stop there.
    const size_t len = std::min(static_cast<size_t>(n), sizeof(text) - 2);
    platform::SystemLogLine(platform::SystemLogLevel::kError, nullptr, nullptr, 0,
                            std::string_view(text, len));
}

}  // namespace avbase::async_task::detail
