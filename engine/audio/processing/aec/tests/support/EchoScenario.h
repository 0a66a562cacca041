#pragma once
// Synthetic echo scenarios for the echo canceller tests, at 16 kHz: a far signal, a room response
// of decaying Gaussian noise (direct path at `direct_ms`, amplitude falling 60 dB in `rt60_ms`,
// unit energy), near = far through the room plus white noise at `noise_dbfs`, and the ERLE of a
// canceller's output. Everything is seeded, so a scenario is the same on every run.
// Thread contract: plain functions over the caller's data.

#include <cstdint>
#include <string>
#include <vector>

namespace aec_test_support {

inline constexpr int32_t kScenarioRate = 16000;

struct EchoScenario {
    std::vector<int16_t> far;
    std::vector<int16_t> near;
};

// Gaussian white noise of `seconds` at `dbfs` RMS (0 dBFS = 32768), rounded and saturated.
std::vector<int16_t> WhiteNoise(double seconds, double dbfs, uint32_t seed);

// The room response: zeros before the direct path, then decaying noise; unit energy.
std::vector<float> RoomResponse(double direct_ms, double rt60_ms, uint32_t seed);

// near = far * room (FFT convolution) + white noise at noise_dbfs, rounded and saturated.
EchoScenario MakeScenario(std::vector<int16_t> far, const std::vector<float>& room,
                          double noise_dbfs, uint32_t seed);

// 16 kHz speech of the flite voice `voice` (tools/voice_scenarios.py) repeated to `seconds` at
// a peak of -6 dBFS; empty with a message in `error` on failure.
std::vector<int16_t> FliteSpeech(const std::string& voice, double seconds, std::string* error);

// 10 log10(sum near^2 / sum out^2) over samples [begin, end).
double Erle(const std::vector<int16_t>& near, const std::vector<int16_t>& out, size_t begin,
            size_t end);

}  // namespace aec_test_support
