#include "engine/audio/AudioLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zerivo::nerbo {

namespace {

std::atomic<AudioLogOutput> g_output{nullptr};

void PrintToStdout(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

}  // namespace

void AudioLog(const char* format, ...) {
    const AudioLogOutput output = g_output.load(std::memory_order_acquire);
    if (!output || !format) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0) return;
    const size_t length = static_cast<size_t>(written) < sizeof(text) ? static_cast<size_t>(written)
                                                                      : sizeof(text) - 1;
    output(text, length);
}

int AudioLogSetOutput(AudioLogOutput output) {
    g_output.store(output ? output : &PrintToStdout, std::memory_order_release);
    return 0;
}

void AudioLogInstallDefault() {
    AudioLogOutput expected = nullptr;
    g_output.compare_exchange_strong(expected, &PrintToStdout, std::memory_order_acq_rel);
}

void AudioLogClearOutput() {
    g_output.store(nullptr, std::memory_order_release);
}

}  // namespace zerivo::nerbo
