/*
 * Formats printf-style text into strings, either through one fixed buffer or in up to two passes
 * over a growing string.
 */
#include "renderer/rhi/StringFormat.h"

#include <cstdarg>
#include <cstdio>

namespace tolm {

std::string StringFormat(const char* format, ...) {
    if (!format) return {};
    char buffer[2048] = {};
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n <= 0) return {};
    return buffer;
}

std::string StringFormatGrow(const char* format, ...) {
    if (!format) return {};
    std::string text(128, '\0');
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(text.data(), text.size() + 1, format, args);
    // A result of 200 characters overruns the initial 128, so the string grows and a second pass
    // reads the copied arguments; the first pass used up args.
    if (n > 0 && size_t(n) > text.size()) {
        text.resize(size_t(n));
        n = vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    va_end(args);
    if (n <= 0) return {};
    text.resize(size_t(n));
    return text;
}

}  // namespace tolm
