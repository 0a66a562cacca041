/*
 * Formats a prefixed message on the caller's stack and passes it to an atomically held callback,
 * which prints to standard output until another is set.
 */
#include "engine/audio/dsp/ApmLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/audio/dsp/LogLine.h"

namespace zanfo_apm {

namespace apm_log_detail {
std::atomic<ZanfoApmLogCallback> g_callback{ZanfoApm_DefaultLog};
}  // namespace apm_log_detail

void ZanfoApm_DefaultLog(const char* text, int /*length*/) {
    std::printf("%s", text);
}

int ZanfoApm_SetLogCallback(ZanfoApmLogCallback callback) {
    // Null is turned into the default here, so the slot is never empty and ZanfoApm_LogPrint can
    // call it unchecked.
    apm_log_detail::g_callback.store(callback ? callback : ZanfoApm_DefaultLog,
                                     std::memory_order_release);
    return 0;
}

void ZanfoApm_LogPrefix(char (&prefix)[256], const char* source, int line) {
    zanfo_dsp_log::FormatLogPrefix(prefix, "[ZanfoApm]", source, line);
}

void ZanfoApm_LogPrint(const char* prefix, const char* format, ...) {
    char text[zanfo_dsp_log::kLogLineBytes];
    va_list args;
    va_start(args, format);
    const size_t length = zanfo_dsp_log::FormatLogLine(text, prefix, format, args);
    va_end(args);
    // The text lives on this stack, so a callback must copy what it keeps.
    apm_log_detail::g_callback.load(std::memory_order_acquire)(text, static_cast<int>(length));
}

}  // namespace zanfo_apm
