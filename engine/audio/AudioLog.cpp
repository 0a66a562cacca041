/*
 * Formats a message on the caller's stack and hands it to the function held in g_output. A null
 * pointer there means silence: only AudioLogClearOutput stores it, since AudioLogSetOutput
 * replaces null with ToLogger, and AudioLogInstallDefault acts on that state alone.
 */
#include "engine/audio/AudioLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

void ToLogger(const char* text, size_t length) {
    if (length > 0 && text[length - 1] == '\n') --length;
    UMB_LOG_AS(umb_logger::kLevelInfo, umb_logger::kModuleMedia, nullptr, "", "%.*s",
               static_cast<int>(length), text);
}

std::atomic<AudioLogOutput> g_output{&ToLogger};

}  // namespace

void AudioLog(const char* format, ...) {
    // Read once, so a concurrent clear cannot null the pointer between the test and the call.
    const AudioLogOutput output = g_output.load(std::memory_order_acquire);
    if (!output || !format) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0) return;
    // vsnprintf returns the length it wanted: a 3000-character message reports 3000 but leaves
    // 2047 in the buffer.
    const size_t length = static_cast<size_t>(written) < sizeof(text) ? static_cast<size_t>(written)
                                                                      : sizeof(text) - 1;
    output(text, length);
}

int AudioLogSetOutput(AudioLogOutput output) {
    g_output.store(output ? output : &ToLogger, std::memory_order_release);
    return 0;
}

void AudioLogInstallDefault() {
    AudioLogOutput expected = nullptr;
    g_output.compare_exchange_strong(expected, &ToLogger, std::memory_order_acq_rel);
}

void AudioLogClearOutput() {
    g_output.store(nullptr, std::memory_order_release);
}

}  // namespace zerivo::nerbo
