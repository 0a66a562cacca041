#pragma once
// Audio checks of the editor's export tests: an exported file's audio as mono 48 kHz s16 samples
// (decoded by the ffmpeg tool) and the RMS level of a span of them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/TestKit.h"

namespace editor_test {

// Mono 48 kHz s16 samples of `file` from `startS` on.
inline std::vector<int16_t> Pcm(const std::string& file, double startS = 0) {
    const auto raw =
        testkit::RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(startS) + " -i " +
                            testkit::ShellQuote(file) + " -f s16le -ac 1 -ar 48000 -")
            .output;
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// RMS in dB of samples [from, from + count); -999 when out of range.
inline double RmsDb(const std::vector<int16_t>& s, size_t from, size_t count) {
    if (from + count > s.size()) return -999;
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += double(s[i]) * s[i];
    return 10 * std::log10(sum / double(count) + 1e-9);
}

}  // namespace editor_test
