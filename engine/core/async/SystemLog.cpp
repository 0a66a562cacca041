#include "engine/core/async/SystemLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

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
    const char* p = text;
    while (len > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        len -= static_cast<size_t>(w);
    }
}

}  // namespace avbase::async_task::detail
