#pragma once
// 16-bit mono WAV files read into memory and written from it, for the reference runner. The reader
// walks the RIFF chunks: a "fmt " chunk of PCM (format 1, or 65534 with a PCM subformat), one
// channel and 16 bits, then the "data" chunk, cut to the bytes the file holds. Refusals come back
// as a message naming the file; nothing is thrown.

#include <cstdint>
#include <string>
#include <vector>

namespace zanfo_apm_reference {

struct MonoWav {
    int rate = 0;
    std::vector<int16_t> samples;
};

// Reads `path` into `wav`. Empty on success, else why the file was refused.
std::string ReadMonoWav(const std::string& path, MonoWav* wav);

// Writes `wav` to `path` (replacing it). Empty on success; on failure the message, and no file.
std::string WriteMonoWav(const std::string& path, const MonoWav& wav);

}  // namespace zanfo_apm_reference
