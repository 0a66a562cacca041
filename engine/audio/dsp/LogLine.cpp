/*
 * Builds log text in fixed buffers: FormatLogPrefix prints tag, source and line number, and
 * FormatLogLine joins a prefix and a message.
 */
#include "engine/audio/dsp/LogLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zanfo_dsp_log {

size_t FormatLogLine(char (&line)[kLogLineBytes], const char* prefix, const char* format,
                     va_list args) {
    size_t used = 0;
    if (prefix) {
        used = std::min(std::strlen(prefix), kLogLineBytes - 1);
        std::memcpy(line, prefix, used);
    }
    line[used] = '\0';
    if (format) std::vsnprintf(line + used, kLogLineBytes - used, format, args);
    // vsnprintf returns the length before truncation, so the stored text is measured instead.
    return std::strlen(line);
}

void FormatLogPrefix(char (&prefix)[256], const char* tag, const char* source, int line) {
    std::memset(prefix, 0, sizeof prefix);
    std::snprintf(prefix, sizeof prefix, "%s: (%s: %d) ", tag, source ? source : "", line);
}

}  // namespace zanfo_dsp_log
