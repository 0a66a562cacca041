#include "engine/core/async/SystemLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/SystemLog.h"

namespace avbase::async_task::detail {

void SystemLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text) - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len =
        static_cast<size_t>(n) < sizeof(text) - 1 ? static_cast<size_t>(n) : sizeof(text) - 2;
    text[len++] = '\n';
    platform::WriteSystemLog(std::string_view(text, len));
}

}  // namespace avbase::async_task::detail
