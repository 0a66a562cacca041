// What the voice tool's commands share.
#include "examples/voice_tool_io.h"

#include <cstdio>
#include <cstdlib>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"

namespace zanfo_voice_tool {

int Usage(const char* command, const char* usage, const char* why) {
    std::fprintf(stderr, "zanfo_voice_tool %s: %s\nusage: zanfo_voice_tool %s %s\n", command, why,
                 command, usage);
    return 2;
}

int Refuse(const char* command, const std::string& why) {
    std::fprintf(stderr, "zanfo_voice_tool %s: %s\n", command, why.c_str());
    return 1;
}

void QuietLog(const char*, int) {}

bool ReadMono(const char* path, std::vector<int16_t>* samples, int* rate, std::string* why) {
    int channels = 0;
    int bits = 0;
    // The result is used as the byte count of the sample data, with a negative value for failure;
    // the rate is stored even when a later check fails.
    const int bytes = zanfo_aem::freadwavhead(&channels, rate, &bits, path);
    if (bytes < 0) {
        *why = std::string(path) + ": not a readable WAV file";
        return false;
    }
    bool ok = channels == 1 && bits == 16;
    if (ok) {
        // Two bytes make one sample, so 5 bytes give 2 samples and the odd byte is ignored.
        samples->resize(static_cast<size_t>(bytes) / 2);
        // A file with no samples succeeds without a read; a read that falls short fails.
        ok = samples->empty() ||
             zanfo_aem::freadwav_dg(samples->data(), 2, static_cast<int>(samples->size()), path) ==
                 static_cast<int>(samples->size());
    }
    zanfo_aem::fclose_dg(path);
    if (!ok) *why = std::string(path) + ": 16-bit mono PCM expected";
    return ok;
}

bool ParseInt(const char* text, int lo, int hi, int* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // No digits, trailing characters and out-of-range numbers all fail, leaving *value as it was:
    // "12x" stops at the x.
    if (end == text || *end != '\0' || parsed < lo || parsed > hi) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace zanfo_voice_tool
