#include "engine/audio/dsp/AemLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zanfo_aem {

namespace {
constexpr size_t kLineBytes = 2048;
}  // namespace

void aem_log_print(const char* line, int /*length*/) {
    std::printf("%s", line);
}

AemLogSink aem_log_sink = aem_log_print;

void aem_log_prefix(char (&prefix)[256], const char* source, int line) {
    std::memset(prefix, 0, sizeof prefix);
    std::snprintf(prefix, sizeof prefix, "[ZanfoAem]: (%s: %d) ", source ? source : "", line);
}

void aem_log(const char* prefix, const char* format, ...) {
    char text[kLineBytes];
    size_t used = 0;
    if (prefix) {
        used = std::min(std::strlen(prefix), kLineBytes - 1);
        std::memcpy(text, prefix, used);
    }
    text[used] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text + used, kLineBytes - used, format, args);
        va_end(args);
    }
    const AemLogSink sink = aem_log_sink;
    if (sink) sink(text, static_cast<int>(std::strlen(text)));
}

}  // namespace zanfo_aem
