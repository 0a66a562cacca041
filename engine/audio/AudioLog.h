#pragma once
// AudioLog: the in-house audio engine's own log. Messages are printf-formatted into 2048 bytes
// (longer text is cut) and handed with their length to one process-wide output function. The
// default output, installed from the start, makes each message an info line of the engine's
// logger (module media, its final line feed dropped), so the logger's switches filter it; nothing
// is written to standard output. With no output installed nothing is written.
// Thread contract: any thread; the output is swapped atomically and must itself be thread-safe.

#include <cstddef>

namespace zerivo::nerbo {

using AudioLogOutput = void (*)(const char* text, size_t length);

void AudioLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Installs `output` (null: the default, the logger). 0.
int AudioLogSetOutput(AudioLogOutput output);
// Installs the default output unless one is installed already.
void AudioLogInstallDefault();
// Removes the output: nothing is written until one is installed again.
void AudioLogClearOutput();

}  // namespace zerivo::nerbo
