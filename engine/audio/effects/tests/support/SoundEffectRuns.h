#pragma once
// Test helpers for the sound-effect handle: a quiet maker, tones and noise, and a run over
// blocks that gathers the output and every call's count. Thread contract: test thread only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/audio/effects/SoundEffectInterface.h"
#include "testing/DspLogCapture.h"

namespace zanfo_aem::sound_effect_support {

inline constexpr int kRate = 44100;
inline constexpr int kBlock = 441;

inline SoundEffectPtr Make(int rate = kRate, int channels = 1) {
    testkit::AemLogCapture quiet;
    return SoundEffectPtr(SoundEffect_Create(rate, channels));
}

inline std::vector<int16_t> Tone(size_t frames, double hz, int rate = kRate, double amp = 8000,
                                 int channels = 1) {
    std::vector<int16_t> x(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * double(i) / rate)));
        for (int c = 0; c < channels; ++c) x[i * size_t(channels) + size_t(c)] = v;
    }
    return x;
}

inline std::vector<int16_t> Noise(size_t count, unsigned seed, double sigma = 6000) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<int16_t> x(count);
    for (auto& v : x) v = int16_t(std::clamp(normal(random), -32768.0, 32767.0));
    return x;
}

// Runs the handle over `in` in blocks of `block` samples (all channels); each call's count goes
// to `counts`.
inline std::vector<int16_t> Pass(sound_effect_memory* h, const std::vector<int16_t>& in, int block,
                                 std::vector<int>* counts = nullptr) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(2 * size_t(block));
    for (size_t pos = 0; pos + size_t(block) <= in.size(); pos += size_t(block)) {
        int got = -1;
        EXPECT_EQ(SoundEffect_Process(h, in.data() + pos, block, buf.data(), &got), 0);
        if (counts) counts->push_back(got);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}
}  // namespace zanfo_aem::sound_effect_support
