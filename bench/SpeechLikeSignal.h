#pragma once
// A speech-like test signal for the voice-processing benches: a pulse train at 90-150 Hz through
// one moving formant, in syllables of 200 ms every 300 ms with a 1 s pause every 6 s, at -26 dBFS
// over its voiced parts, in pink noise at -31 dBFS; seeded, the same on every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace benchsupport {

// The nearest 16-bit sample, saturated.
inline int16_t SaturateS16(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

inline std::vector<int16_t> SpeechLikeSignal(int32_t rate, int32_t seconds) {
    const size_t n = static_cast<size_t>(rate) * static_cast<size_t>(seconds);
    std::mt19937 random(78);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> speech(n);
    std::vector<double> noise(n);
    double phase = 0.0;
    double b[3] = {0.0, 0.0, 0.0};  // pink filter state (three poles)
    double f1 = 0.0, f2 = 0.0;      // resonator states
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pitch = 120.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
        phase += pitch / rate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        if (phase >= 1.0) phase -= 1.0;
        // One moving resonance as the formant; syllables on for 200 ms of every 300 ms.
        const double formant = 500.0 + 400.0 * std::sin(2.0 * M_PI * 3.0 * t);
        const double r = 0.97;
        const double c = 2.0 * r * std::cos(2.0 * M_PI * formant / rate);
        const double y = pulse + c * f1 - r * r * f2;
        f2 = f1;
        f1 = y;
        const bool voiced = std::fmod(t, 0.3) < 0.2 && std::fmod(t, 6.0) < 5.0;
        speech[i] = voiced ? y : 0.0;
        const double w = gauss(random);
        b[0] = 0.99765 * b[0] + w * 0.0990460;
        b[1] = 0.96300 * b[1] + w * 0.2965164;
        b[2] = 0.57000 * b[2] + w * 1.0526913;
        noise[i] = b[0] + b[1] + b[2] + w * 0.1848;
    }
    auto rms = [](const std::vector<double>& x) {
        double e = 0.0;
        size_t count = 0;
        for (double v : x) {
            e += v * v;
            count += v != 0.0;
        }
        return std::sqrt(e / std::max<size_t>(count, 1));
    };
    const double speech_gain = 32768.0 * std::pow(10.0, -26.0 / 20.0) / rms(speech);
    const double noise_gain = 32768.0 * std::pow(10.0, -31.0 / 20.0) / rms(noise);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = SaturateS16(speech[i] * speech_gain + noise[i] * noise_gain);
    return x;
}

}  // namespace benchsupport
