/*
 * Builds reproducible inputs for kernel comparisons and measures how far a kernel's result lies
 * from the plain one. The random makers draw from the caller's generator, so the order of calls
 * decides the data. KernelSets supplies the tables to compare, and Peak can give the scale that
 * PeakRelative divides by.
 */
#include "engine/audio/processing/aec/tests/support/KernelTestData.h"

#include <algorithm>
#include <cmath>

namespace zanfo_apm::aec_test {

Spectrum RandomSpectrum(std::mt19937& random, float peak, bool full) {
    std::uniform_real_distribution<float> value(-peak, peak);
    Spectrum s;
    for (int32_t k = 0; k < kAecBins; ++k) {
        s.v[0][k] = value(random);
        s.v[1][k] = value(random);
    }
    // Zeroed after the draws, so full does not change how far the generator advances.
    if (!full) s.v[1][0] = s.v[1][kAecBlockLength] = 0.0f;
    return s;
}

std::unique_ptr<Partitioned> RandomPartitioned(std::mt19937& random, float peak) {
    std::uniform_real_distribution<float> value(-peak, peak);
    auto p = std::make_unique<Partitioned>();
    for (auto& part : p->v)
        for (float& x : part) x = value(random);
    // Slots of kAecBins values lie end to end, so both edge bins are cleared in each slot.
    for (int32_t slot = 0; slot < kAecMaxPartitions; ++slot) {
        p->v[1][slot * kAecBins] = 0.0f;
        p->v[1][slot * kAecBins + kAecBlockLength] = 0.0f;
    }
    return p;
}

void RandomPowers(std::mt19937& random, float peak, float decades, float out[kAecBins]) {
    std::uniform_real_distribution<float> exponent(-decades, 0.0f);
    // With peak 1 and decades 6 the values run from 0.000001 to 1.
    for (int32_t k = 0; k < kAecBins; ++k) out[k] = peak * std::pow(10.0f, exponent(random));
}

CoherenceState RandomCoherence(std::mt19937& random, float peak) {
    std::uniform_real_distribution<float> cross(-peak, peak);
    // For a positive peak, powers stay at or above about a hundredth of it, away from zero.
    std::uniform_real_distribution<float> power(0.01f * peak, peak);
    CoherenceState s;
    for (int32_t k = 0; k < kAecBins; ++k) {
        for (int part = 0; part < 2; ++part) {
            s.sde[k][part] = cross(random);
            s.sxd[k][part] = cross(random);
        }
        s.sx[k] = power(random);
        s.sd[k] = power(random);
        s.se[k] = power(random);
    }
    return s;
}

std::vector<KernelSet> KernelSets() {
    std::vector<KernelSet> sets;
    KernelSet plain{"plain", {}, 0.0};
    aec_init_plain(&plain.table);
    sets.push_back(plain);
#if defined(__SSE2__)
    // Starts as a copy of the plain table, so an entry the SSE2 setup leaves alone keeps its plain
    // kernel.
    KernelSet sse2{"sse2", plain.table, 1e-6};
    aec_init_sse2(&sse2.table);
    sets.push_back(sse2);
#endif
    // NEON: the library's own on ARM, the SIMDe build elsewhere (ARM without NEON has none).
#if defined(__ARM_NEON) || !(defined(__arm__) || defined(__aarch64__))
    KernelSet neon{"neon", plain.table, 1e-3};
    aec_init_neon(&neon.table);
    sets.push_back(neon);
#endif
    return sets;
}

double PeakRelative(const float* got, const float* want, size_t n, double peak) {
    if (peak == 0.0) peak = 1.0;
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i]) / peak);
    return worst;
}

double Peak(const float* x, size_t n) {
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    return peak;
}

// Needed beside Peak and PeakRelative, whose running maximum passes over a NaN.
bool AllFinite(const float* x, size_t n) {
    return std::all_of(x, x + n, [](float v) { return std::isfinite(v); });
}

}  // namespace zanfo_apm::aec_test
