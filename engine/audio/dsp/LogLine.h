#pragma once
// The line both signal-processing log formatters build: a prefix, then a printf-style message,
// cut to fit kLogLineBytes - 1 characters and always terminated. Pure; any thread.

#include <cstdarg>
#include <cstddef>

namespace zanfo_dsp_log {

inline constexpr size_t kLogLineBytes = 2048;

// Writes the prefix (may be null) and the formatted message into `line`; returns its length.
size_t FormatLogLine(char (&line)[kLogLineBytes], const char* prefix, const char* format,
                     va_list args);

// Formats "<tag>: (<source>: <line>) " into a zeroed 256-byte prefix buffer.
void FormatLogPrefix(char (&prefix)[256], const char* tag, const char* source, int line);

}  // namespace zanfo_dsp_log
