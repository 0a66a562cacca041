// Arbitrary bytes as a WAV file on disk, read through the named-file table: the header reader
// must refuse it (-20) or report a data size the file holds; the sample reader then delivers that
// data and no more, in uneven requests; the looping reader, as WAV and as raw PCM, starts over
// at most `maxloops` times.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/dsp/WavFile.h"

namespace {

void Quiet(const char*, int) {}

const std::string& InputPath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("zanfo_wav_file_fuzz_" + std::to_string(getpid()) + ".wav"))
                                        .string();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (!file) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zanfo_aem::aem_log_sink = Quiet;
    zanfo_aem::fcloseall_dg();
    if (!WriteInput(data, size)) return 0;
    const char* name = InputPath().c_str();

    int channels = 0, rate = 0, bits = 0;
    const int bytes = zanfo_aem::freadwavhead(&channels, &rate, &bits, name);
    if (bytes != -20 && (bytes < 0 || static_cast<size_t>(bytes) + 44 > size)) __builtin_trap();
    if (bytes >= 0) {
        if (channels < 1 || rate < 1 || bits < 1) __builtin_trap();
        std::vector<int16_t> block(700);
        int64_t read = 0;
        // Requests of 1 to 700 samples until a request of one sample finds nothing.
        for (size_t step = 0;; ++step) {
            const int n = static_cast<int>((size > 0 ? data[step % size] : 0) + step) % 700 + 1;
            const int got = zanfo_aem::freadwav_dg(block.data(), 2, n, name);
            if (got != 0 && got != n) __builtin_trap();
            read += 2 * got;
            if (got == 0 && zanfo_aem::freadwav_dg(block.data(), 2, 1, name) == 0) break;
            if (got == 0) read += 2;
        }
        if (read > bytes || bytes - read > 1) __builtin_trap();
    }
    zanfo_aem::fcloseall_dg();

    const int n = size > 0 ? data[0] % 64 + 1 : 1;
    std::vector<int16_t> looped(static_cast<size_t>(n));
    for (int iswav = 0; iswav <= 1; ++iswav) {
        zanfo_aem::fcloseall_dg();
        for (int call = 0; call < 6; ++call) {
            const int loops = zanfo_aem::fread_dg_loop(looped.data(), 2, n, name, 3, iswav);
            if (loops < 0 || loops > 3) __builtin_trap();
            if (iswav && bytes < 0 && loops != 0) __builtin_trap();
        }
    }
    zanfo_aem::fcloseall_dg();
    std::remove(name);
    return 0;
}
