#include "engine/audio/dsp/ApmLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zanfo_apm {

namespace {
constexpr size_t kTextBytes = 2048;
std::atomic<ZanfoApmLogCallback> g_callback{ZanfoApm_DefaultLog};
}  // namespace

void ZanfoApm_DefaultLog(const char* text, int /*length*/) {
    std::printf("%s", text);
}

int ZanfoApm_SetLogCallback(ZanfoApmLogCallback callback) {
    g_callback.store(callback ? callback : ZanfoApm_DefaultLog, std::memory_order_release);
    return 0;
}

void ZanfoApm_LogPrefix(char (&prefix)[256], const char* source, int line) {
    std::memset(prefix, 0, sizeof prefix);
    std::snprintf(prefix, sizeof prefix, "[ZanfoApm]: (%s: %d) ", source ? source : "", line);
}

void ZanfoApm_LogPrint(const char* prefix, const char* format, ...) {
    char text[kTextBytes];
    size_t used = 0;
    if (prefix) {
        used = std::min(std::strlen(prefix), kTextBytes - 1);
        std::memcpy(text, prefix, used);
    }
    text[used] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text + used, kTextBytes - used, format, args);
        va_end(args);
    }
    g_callback.load(std::memory_order_acquire)(text, static_cast<int>(std::strlen(text)));
}

}  // namespace zanfo_apm
