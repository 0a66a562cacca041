/*
 * Formats a prefixed message into a stack buffer and hands the finished line to a replaceable
 * sink.
 */
#include "engine/audio/dsp/AemLog.h"

#include <cstdarg>
#include <cstdio>

#include "engine/audio/dsp/LogLine.h"

namespace zanfo_aem {

void aem_log_print(const char* line, int /*length*/) {
    std::printf("%s", line);
}

AemLogSink aem_log_sink = aem_log_print;

void aem_log_prefix(char (&prefix)[256], const char* source, int line) {
    zanfo_dsp_log::FormatLogPrefix(prefix, "[ZanfoAem]", source, line);
}

void aem_log(const char* prefix, const char* format, ...) {
    char text[zanfo_dsp_log::kLogLineBytes];
    va_list args;
    va_start(args, format);
    const size_t length = zanfo_dsp_log::FormatLogLine(text, prefix, format, args);
    va_end(args);
    // Read once, so the pointer tested is the one called; a null sink drops the line. The text is
    // valid only during the call.
    const AemLogSink sink = aem_log_sink;
    if (sink) sink(text, static_cast<int>(length));
}

}  // namespace zanfo_aem
