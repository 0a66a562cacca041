#pragma once
// Whole signals through the noise suppressor as the voice-processing module drives it (10 ms
// frames; at 48 kHz split into three bands by the base's three-band bank and merged back), the
// reference suppressor on the same signal, and the noisy-speech scenarios of
// tests/py/ns_scenario.py with their measures.
// Thread contract: plain functions over the caller's data.

#include <cstdint>
#include <string>
#include <vector>

namespace ns_test_support {

struct NsSettings {
    int32_t rate = 16000;  // 8000, 16000 or 48000
    uint32_t policy = 3;
    uint32_t frame_mode = 1;
    int32_t music_flag = 0;  // held for every frame
    int32_t music_now = 0;
};

// `in` through a fresh suppressor, frame by frame (a last partial frame is padded with silence
// and cut back); the output has the input's length.
std::vector<int16_t> RunSuppressor(const std::vector<int16_t>& in, const NsSettings& settings);

// The reference noise suppression at its highest level (zanfo_apm_reference ns ... 3, its files
// in `folder`); empty with `error` set on failure.
std::vector<int16_t> RunReference(const std::vector<int16_t>& in, int32_t rate,
                                  const std::string& folder, std::string* error);

struct Scenario {
    std::vector<int16_t> clean;
    std::vector<int16_t> noisy;
    int32_t rate = 0;
    std::string folder;  // holds clean.wav and noisy.wav
};

// Builds the scenario in `folder` (noise white, pink, brown or babble); false with `error` set.
bool MakeScenario(const std::string& folder, const std::string& noise, double snr_db, int32_t rate,
                  Scenario* scenario, std::string* error);

struct Measures {
    int32_t lag = 0;
    double segsnr_in_db = 0.0;
    double segsnr_out_db = 0.0;
    double segsnr_gain_db = 0.0;
    double pause_reduction_db = 0.0;
    double speech_level_db = 0.0;
    double clean_level_db = 0.0;
};

// Writes `out` beside the scenario as `name`.wav and measures it; false with `error` set.
bool Measure(const Scenario& scenario, const std::vector<int16_t>& out, const std::string& name,
             Measures* measures, std::string* error);

// Reads and writes 16-bit mono WAV files (an empty signal is not written); empty on success,
// else the reason.
std::string ReadWav(const std::string& path, std::vector<int16_t>* samples, int32_t* rate);
std::string WriteWav(const std::string& path, const std::vector<int16_t>& samples, int32_t rate);

}  // namespace ns_test_support
