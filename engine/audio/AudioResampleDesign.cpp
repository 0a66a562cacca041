#include "engine/audio/AudioResampleDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zerivo::nerbo {

namespace {

// Up: the equaliser's half-length in input samples and its Kaiser window.
constexpr int kUpHalf = 8;
constexpr double kUpBeta = 6.0;
// Down: the low-pass's half-length in output samples (on the doubled input grid) and its window.
constexpr int kDownHalf = 12;
constexpr double kDownBeta = 5.0;
constexpr int kDownFactor = 2;
// Up by a little: the interpolation to twice the input rate, in grid samples, and its cutoff
// (cycles per grid sample; the input's Nyquist is 0.25).
constexpr int kNearHalf = 24;
constexpr double kNearCutoff = 0.27;
// Points of the frequency-sampling integral and of the kernel's response table over 0..1/2.
constexpr int kIntegralPoints = 512;
constexpr int kResponsePoints = 1024;
constexpr double kPi = std::numbers::pi;

void CubicWeights(double t, double w[4]) {
    const double a = t + 1.0;
    w[0] = ((-0.75 * a + 3.75) * a - 6.0) * a + 3.0;
    w[1] = (1.25 * t - 2.25) * t * t + 1.0;
    const double u = 1.0 - t;
    w[2] = (1.25 * u - 2.25) * u * u + 1.0;
    w[3] = 1.0 - w[0] - w[1] - w[2];
}

double CubicKernel(double x) {
    constexpr double a = -0.75;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

// The kernel's frequency response at nu = i / (2 kResponsePoints) cycles per sample, built once.
const std::array<double, kResponsePoints + 1>& KernelResponse() {
    static const auto table = [] {
        std::array<double, kResponsePoints + 1> k{};
        constexpr int kSteps = 400;  // over 0..2, the kernel's support on one side
        for (int i = 0; i <= kResponsePoints; ++i) {
            const double nu = 0.5 * i / kResponsePoints;
            double sum = 0.0;
            for (int s = 0; s < kSteps; ++s) {
                const double x = 2.0 * (s + 0.5) / kSteps;
                sum += CubicKernel(x) * std::cos(2.0 * kPi * nu * x);
            }
            k[static_cast<size_t>(i)] = 2.0 * sum * 2.0 / kSteps;
        }
        return k;
    }();
    return table;
}

double Equaliser(double nu) {
    const auto& k = KernelResponse();
    const double at = std::clamp(nu, 0.0, 0.5) * 2.0 * kResponsePoints;
    const auto i = std::min(static_cast<int>(at), kResponsePoints - 1);
    const double f = at - i;
    return 1.0 / (k[static_cast<size_t>(i)] * (1.0 - f) + k[static_cast<size_t>(i) + 1] * f);
}

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
        term *= (x / 2.0 / k) * (x / 2.0 / k);
        sum += term;
    }
    return sum;
}

// Filter of 2 half + 1 taps on a grid of `factor` samples per input sample: pass up to `cutoff`
// (cycles per grid sample) with the kernel's droop undone, Kaiser window; DC gain `factor`.
void DesignFilter(int half, double cutoff, double beta, int factor, double* g) {
    const int n = 2 * half + 1;
    std::fill(g, g + n, 0.0);
    // g[m] = 2 integral over 0..cutoff of E(nu) cos(2 pi nu m), midpoint rule; cos by recurrence.
    const double dnu = cutoff / kIntegralPoints;
    for (int s = 0; s < kIntegralPoints; ++s) {
        const double nu = (s + 0.5) * dnu;
        const double e = 2.0 * Equaliser(nu) * dnu;
        const double c1 = std::cos(2.0 * kPi * nu);
        double previous = c1;  // cos at m - 1, starting at m = 1 as cos(-1)
        double current = 1.0;
        for (int m = 0; m <= half; ++m) {
            g[half + m] += e * current;
            if (m > 0) g[half - m] += e * current;
            const double next = 2.0 * c1 * current - previous;
            previous = current;
            current = next;
        }
    }
    const double i0 = BesselI0(beta);
    double sum = 0.0;
    for (int m = -half; m <= half; ++m) {
        const double r = static_cast<double>(m) / (half + 1);
        g[half + m] *= BesselI0(beta * std::sqrt(1.0 - r * r)) / i0;
        sum += g[half + m];
    }
    for (int m = 0; m < n; ++m) g[m] *= factor / sum;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

bool AudioResampleDesignBank(int64_t in, int64_t out, AudioResampleBank* bank) {
    if (!bank || in < 1 || out < 1 || in == out || out > AudioResampleBank::kMaxPhases)
        return false;
    const bool down = out < in;
    // Up by less than 1.45 the kernel's images of the upper band land just above the output's
    // Nyquist and fold back into its passband: such pairs go through the doubled grid as well.
    const bool near = !down && 100 * out < 145 * in;
    const int factor = down || near ? kDownFactor : 1;
    int half = kUpHalf;
    double cutoff = 0.5;
    if (down) {
        half = static_cast<int>(std::ceil(static_cast<double>(kDownHalf * factor) *
                                          static_cast<double>(in) / static_cast<double>(out)));
        cutoff = 0.5 * static_cast<double>(out) / static_cast<double>(in * factor);
    } else if (near) {
        half = kNearHalf;
        cutoff = kNearCutoff;
    }
    double g[2 * (AudioResampleBank::kMaxTaps + 2) * kDownFactor + 1];
    if (2 * half + 1 > static_cast<int>(std::size(g))) return false;
    DesignFilter(half, cutoff, down ? kDownBeta : kUpBeta, factor, g);

    // Phase p sits at grid position X = factor p in / out = i + t; its grid taps i-1 .. i+2 reach
    // input samples j0 .. j1.
    int taps = 0;
    for (int64_t p = 0; p < out; ++p) {
        const int64_t i = factor * p * in / out;
        const int64_t j0 = -FloorDiv(-(i - 1 - half), factor);
        const int64_t j1 = FloorDiv(i + 2 + half, factor);
        taps = std::max(taps, static_cast<int>(j1 - j0 + 1));
    }
    taps = (taps + 3) / 4 * 4;
    if (taps > AudioResampleBank::kMaxTaps || out * taps > AudioResampleBank::kMaxWeights)
        return false;
    bank->phases = static_cast<int32_t>(out);
    bank->taps = taps;
    for (int64_t p = 0; p < out; ++p) {
        const int64_t num = factor * p * in;
        const int64_t i = num / out;
        const double t = static_cast<double>(num % out) / static_cast<double>(out);
        double w[4];
        CubicWeights(t, w);
        const int64_t j0 = -FloorDiv(-(i - 1 - half), factor);
        const int64_t j1 = FloorDiv(i + 2 + half, factor);
        double c[AudioResampleBank::kMaxTaps] = {};
        double sum = 0.0;
        for (int64_t j = j0; j <= j1; ++j) {
            double v = 0.0;
            for (int q = 0; q < 4; ++q) {
                const int64_t at = i - 1 + q - factor * j;
                if (at >= -half && at <= half) v += w[q] * g[half + at];
            }
            c[j - j0] = v;
            sum += v;
        }
        // Q14, each phase summing to 16384 exactly: the rounding rest goes to the largest weight.
        int16_t* weights = bank->weights + p * taps;
        int32_t total = 0;
        int largest = 0;
        for (int m = 0; m < taps; ++m) {
            weights[m] = static_cast<int16_t>(std::lround(c[m] / sum * 16384.0));
            total += weights[m];
            if (std::abs(c[m]) > std::abs(c[largest])) largest = m;
        }
        weights[largest] = static_cast<int16_t>(weights[largest] + 16384 - total);
        bank->first[p] = static_cast<int32_t>(j0);
        bank->last[p] = static_cast<int16_t>(j1 - j0);
    }
    return true;
}

}  // namespace zerivo::nerbo
