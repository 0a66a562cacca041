#pragma once
// Pieces shared by the plain, SSE2 and NEON kernel variants: the limit checks and the per-bin
// formulas that every variant uses for the bins it does not take four at a time, so that a SIMD
// variant and the plain one compute the same values there. Private to the canceller's folder.
// Thread contract: pure functions over the caller's arrays.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/audio/dsp/RunTimeChecks.h"
#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecSpectra.h"

namespace zanfo_apm::aec_kernels_detail {

constexpr const char* kSource = "aec_kernels";
// Keeps quotients finite where a power is 0.
constexpr float kTiny = 1e-10f;
// The smallest far power that the coherence smoothing counts.
constexpr float kMinFarPower = 15.0f;
constexpr float kDivergenceHysteresis = 1.05f;
constexpr float kExtremeDivergence = 19.95f;

inline void CheckPartitions(int32_t partitions, int32_t newest_slot) {
    APM_CHECK_OP(kSource, __LINE__, "partitions >= 1", partitions, >=, 1);
    APM_CHECK_OP(kSource, __LINE__, "partitions <= kAecMaxPartitions", partitions, <=,
                 kAecMaxPartitions);
    APM_CHECK_OP(kSource, __LINE__, "newest_slot >= 0", newest_slot, >=, 0);
    APM_CHECK_OP(kSource, __LINE__, "newest_slot < partitions", newest_slot, <, partitions);
}

inline void CheckWork(const FftTable* work) {
    APM_CHECK_OP(kSource, __LINE__, "aec_fft_work_ready(work)", aec_fft_work_ready(work), ==, true);
}

// The first bin of the far slot that pairs with filter partition i.
inline int32_t FarSlotStart(int32_t partitions, int32_t newest_slot, int32_t i) {
    const int32_t slot = newest_slot + i;
    return (slot >= partitions ? slot - partitions : slot) * kAecBins;
}

inline void ScaleErrorBin(float far_power, float step_size, float error_threshold, float& re,
                          float& im) {
    re = re / (far_power + kTiny);
    im = im / (far_power + kTiny);
    const float magnitude = std::sqrt(re * re + im * im);
    if (magnitude > error_threshold) {
        const float scale = error_threshold / (magnitude + kTiny);
        re *= scale;
        im *= scale;
    }
    re *= step_size;
    im *= step_size;
}

// Inverse transform of the packed gradient, 128 taps kept and scaled by 2/256, forward again.
inline void ConstrainGradient(const FftTable* work, float f[kAecFftLength]) {
    aec_rdft(work, -1, f);
    constexpr float kScale = 2.0f / kAecFftLength;
    for (int32_t n = 0; n < kAecBlockLength; ++n) f[n] *= kScale;
    std::fill(f + kAecBlockLength, f + kAecFftLength, 0.0f);
    aec_rdft(work, 1, f);
}

inline float CoherenceBin(float cross_re, float cross_im, float power_a, float power_b) {
    return (cross_re * cross_re + cross_im * cross_im) / (power_a * power_b + kTiny);
}

// (new weight of the old value, weight of the new observation).
struct Smoothing {
    float keep;
    float take;
};

inline Smoothing CoherenceSmoothing(int32_t mult, int32_t extended_filter) {
    if (!extended_filter && mult == 2) return {0.93f, 0.07f};
    return {0.9f, 0.1f};
}

inline void UpdateCoherenceBin(Smoothing w, const float error[2][kAecBins],
                               const float near[2][kAecBins], const float far[2][kAecBins],
                               CoherenceState* state, int32_t k) {
    const float e_re = error[0][k], e_im = error[1][k];
    const float d_re = near[0][k], d_im = near[1][k];
    const float x_re = far[0][k], x_im = far[1][k];
    state->sd[k] = w.keep * state->sd[k] + w.take * (d_re * d_re + d_im * d_im);
    state->se[k] = w.keep * state->se[k] + w.take * (e_re * e_re + e_im * e_im);
    state->sx[k] =
        w.keep * state->sx[k] + w.take * std::max(x_re * x_re + x_im * x_im, kMinFarPower);
    state->sde[k][0] = w.keep * state->sde[k][0] + w.take * (d_re * e_re + d_im * e_im);
    state->sde[k][1] = w.keep * state->sde[k][1] + w.take * (d_re * e_im - d_im * e_re);
    state->sxd[k][0] = w.keep * state->sxd[k][0] + w.take * (d_re * x_re + d_im * x_im);
    state->sxd[k][1] = w.keep * state->sxd[k][1] + w.take * (d_re * x_im - d_im * x_re);
}

inline void DivergenceFlags(float sd_sum, float se_sum, int16_t* divergence_state,
                            int32_t* extreme_divergence) {
    const float hysteresis = *divergence_state != 0 ? kDivergenceHysteresis : 1.0f;
    *divergence_state = hysteresis * se_sum > sd_sum ? 1 : 0;
    *extreme_divergence = se_sum > kExtremeDivergence * sd_sum ? 1 : 0;
}

// The partition of the largest energy, the first on ties, 0 when all are 0.
inline int32_t LargestEnergy(const float* energies, int32_t partitions) {
    int32_t index = 0;
    float largest = 0.0f;
    for (int32_t i = 0; i < partitions; ++i) {
        if (energies[i] > largest) {
            largest = energies[i];
            index = i;
        }
    }
    return index;
}

}  // namespace zanfo_apm::aec_kernels_detail
