/*
 * Computes test signals sample by sample in double precision and brings them to 16 bits through
 * one shared rounding and clipping step. The generators turn a level in dB into a linear amplitude
 * first, and finished signals can then be summed or joined. No state is kept between calls.
 */
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace detect_test_support {

namespace detect_signals_detail {

int16_t Saturate(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

double Amplitude(double dbfs) {
    return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

}  // namespace detect_signals_detail

std::vector<int16_t> Voiced(double seconds, int32_t rate, double dbfs, double f0, bool syllables) {
    using namespace detect_signals_detail;
    const size_t n = static_cast<size_t>(seconds * rate);
    constexpr int kHarmonics = 12;
    double power = 0.0;
    // A sine of amplitude 1/h has power 0.5/h². The twelve add up to about 0.78, so -20 dB gives a
    // scale of 3276.8 / 0.885, about 3704.
    for (int h = 1; h <= kHarmonics; ++h) power += 0.5 / (h * h);
    const double scale = Amplitude(dbfs) / std::sqrt(power);
    std::vector<int16_t> out(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = f0 * (1.0 + 0.03 * std::sin(2.0 * M_PI * 3.0 * t));
        // Summing the phase keeps the wave continuous while the vibrato changes the frequency.
        phase += 2.0 * M_PI * f / rate;
        double x = 0.0;
        // Harmonics at or above 0.45 of the rate are left out to avoid aliasing. The scale still
        // counts all twelve, so a high f0 comes out quieter.
        for (int h = 1; h <= kHarmonics && h * f < 0.45 * rate; ++h) x += std::sin(h * phase) / h;
        double gain = 1.0;
        if (syllables) {
            const double u = std::fmod(t, 0.25);
            // At t = 0.43 s, u is 0.18 and the gain 0.4.
            gain = u < 0.05 ? u / 0.05 : u < 0.15 ? 1.0 : u < 0.2 ? (0.2 - u) / 0.05 : 0.0;
        }
        out[i] = Saturate(scale * gain * x);
    }
    return out;
}

std::vector<int16_t> Noise(double seconds, int32_t rate, double dbfs, uint32_t seed) {
    using namespace detect_signals_detail;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, Amplitude(dbfs));
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    for (int16_t& v : out) v = Saturate(gauss(random));
    return out;
}

std::vector<int16_t> Tone(double seconds, int32_t rate, double hz, double dbfs) {
    using namespace detect_signals_detail;
    // A sine peaks at √2 times its RMS: -20 dB gives about 4634.
    const double a = Amplitude(dbfs) * std::sqrt(2.0);
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = Saturate(a * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    using namespace detect_signals_detail;
    std::vector<int16_t> out(std::min(a.size(), b.size()));
    // 30000 + 10000 clips to 32767 instead of wrapping.
    for (size_t i = 0; i < out.size(); ++i) out[i] = Saturate(double(a[i]) + double(b[i]));
    return out;
}

std::vector<int16_t> Concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace detect_test_support
