// The NEON variants of the canceller's kernels: four bins per step, bin 128 through the plain
// per-bin formulas. Quotients and square roots of bins 0..127 come from the unit's estimates
// refined by two Newton-Raphson steps. Built in ARM builds of the library; on other processors
// the tests build this file through SIMDe's portable NEON intrinsics (ZANFO_AEC_NEON_SIMDE).

#include "engine/audio/processing/aec/AecKernels.h"

#if defined(ZANFO_AEC_NEON_SIMDE)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
// Either branch defines this macro; with neither, the rest of the file compiles to nothing. The
// SIMDe branch is tested first, so it wins even on a processor that has NEON itself.
#define ZANFO_AEC_NEON_KERNELS 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define ZANFO_AEC_NEON_KERNELS 1
#endif

#if defined(ZANFO_AEC_NEON_KERNELS)

#include "engine/audio/processing/aec/AecKernelsDetail.h"

namespace zanfo_apm {

namespace aec_kernels_neon {

using namespace aec_kernels_detail;

// The vector loops stop before this bin: their last step starts at bin 124 and covers 124..127, so
// a load of four floats does not reach past bin 127.
constexpr int32_t kLast = kAecBlockLength;  // the bin each variant takes alone

// (s0 + s2) + (s1 + s3), without the pairwise additions that only 64-bit ARM has.
inline float HorizontalSum(float32x4_t sum) {
    // Lanes 1, 2, 3, 4 give the halves 1 + 3 = 4 and 2 + 4 = 6, and the pairwise add then gives
    // 10.
    const float32x2_t halves = vadd_f32(vget_low_f32(sum), vget_high_f32(sum));
    return vget_lane_f32(vpadd_f32(halves, halves), 0);
}

// Starts from the coarse hardware estimate r; each step multiplies r by 2 - x * r, which roughly
// doubles the number of correct bits. For x = 4 and r = 0.24 the first step gives 0.2496 and the
// second 0.24999936. The result is close to 1 / x but not correctly rounded, and callers add kTiny
// to x first because x = 0 yields infinity.
inline float32x4_t Reciprocal(float32x4_t x) {
    float32x4_t r = vrecpeq_f32(x);
    r = vmulq_f32(vrecpsq_f32(x, r), r);
    r = vmulq_f32(vrecpsq_f32(x, r), r);
    return r;
}

// x * (1 / sqrt(x)); the estimate of 1 / sqrt(0) is infinite, so 0 is taken as it is.
inline float32x4_t SquareRoot(float32x4_t x) {
    // Refines r towards 1 / sqrt(x) with the factor (3 - x * r * r) / 2. For x = 4 and r = 0.48
    // the factor is 1.0392, so r becomes 0.498816; after the second step x * r is about 1.99998.
    float32x4_t r = vrsqrteq_f32(x);
    r = vmulq_f32(vrsqrtsq_f32(vmulq_f32(x, r), r), r);
    r = vmulq_f32(vrsqrtsq_f32(vmulq_f32(x, r), r), r);
    // In a lane with x = 0 the last product would be 0 times infinity, which is NaN; the mask
    // selects x itself there.
    const uint32x4_t zero = vceqq_f32(x, vdupq_n_f32(0.0f));
    return vbslq_f32(zero, x, vmulq_f32(x, r));
}

inline float32x4_t Magnitude2(float32x4_t re, float32x4_t im) {
    return vaddq_f32(vmulq_f32(re, re), vmulq_f32(im, im));
}

// Moves a running value towards a new one: with keep 0.9, take 0.1, an old value of 10 and an
// observed 20 the result is 11.
inline float32x4_t Smooth(float32x4_t keep, float32x4_t old_value, float32x4_t take,
                          float32x4_t observed) {
    return vaddq_f32(vmulq_f32(keep, old_value), vmulq_f32(take, observed));
}

// Multiplies each far spectrum by its filter partition and adds the products into echo. The sums
// start from what echo already holds, so the caller has to clear it when a fresh estimate is
// wanted.
void FilterFar(int32_t partitions, int32_t newest_slot, const float far[2][kAecPartitionFloats],
               const float filter[2][kAecPartitionFloats], float echo[2][kAecBins]) {
    CheckPartitions(partitions, newest_slot);
    for (int32_t i = 0; i < partitions; ++i) {
        // The far position depends on newest_slot, while the filter position follows from the
        // partition index alone. FilterAdaptation must use the same pairing, or it would correct a
        // partition with the wrong far block.
        const int32_t x_pos = FarSlotStart(partitions, newest_slot, i);
        const int32_t w_pos = i * kAecBins;
        for (int32_t k = 0; k < kLast; k += 4) {
            const float32x4_t x_re = vld1q_f32(&far[0][x_pos + k]);
            const float32x4_t x_im = vld1q_f32(&far[1][x_pos + k]);
            const float32x4_t w_re = vld1q_f32(&filter[0][w_pos + k]);
            const float32x4_t w_im = vld1q_f32(&filter[1][w_pos + k]);
            // Complex product x * w: for x = 1 + 2i and w = 3 + 4i the real part is 3 - 8 = -5 and
            // the imaginary part 4 + 6 = 10.
            const float32x4_t re = vsubq_f32(vmulq_f32(x_re, w_re), vmulq_f32(x_im, w_im));
            const float32x4_t im = vaddq_f32(vmulq_f32(x_re, w_im), vmulq_f32(x_im, w_re));
            vst1q_f32(&echo[0][k], vaddq_f32(vld1q_f32(&echo[0][k]), re));
            vst1q_f32(&echo[1][k], vaddq_f32(vld1q_f32(&echo[1][k]), im));
        }
        // A vector step here would read on into the bins of the next partition, so bin 128 is
        // multiplied as scalars.
        const float x_re = far[0][x_pos + kLast], x_im = far[1][x_pos + kLast];
        const float w_re = filter[0][w_pos + kLast], w_im = filter[1][w_pos + kLast];
        echo[0][kLast] += x_re * w_re - x_im * w_im;
        echo[1][kLast] += x_re * w_im + x_im * w_re;
    }
}

// Turns the error into the adaptation step in place: divides by the far power, limits the
// magnitude to the threshold, then applies the step size. FilterAdaptation expects the error in
// this scaled form.
void ScaleErrorSignal(const float far_power[kAecBins], float error[2][kAecBins], float step_size,
                      float error_threshold) {
    const float32x4_t tiny = vdupq_n_f32(kTiny);
    const float32x4_t threshold = vdupq_n_f32(error_threshold);
    const float32x4_t mu = vdupq_n_f32(step_size);
    for (int32_t k = 0; k < kLast; k += 4) {
        // One reciprocal serves both parts of the bin; kTiny keeps a bin without far power from
        // dividing by a bare zero.
        const float32x4_t inverse_power = Reciprocal(vaddq_f32(vld1q_f32(&far_power[k]), tiny));
        float32x4_t re = vmulq_f32(vld1q_f32(&error[0][k]), inverse_power);
        float32x4_t im = vmulq_f32(vld1q_f32(&error[1][k]), inverse_power);
        const float32x4_t magnitude = SquareRoot(Magnitude2(re, im));
        // With a normalised error of 3 + 4i and a threshold of 1, the magnitude 5 is over, the
        // scale is 0.2 and the bin becomes 0.6 + 0.8i. Both parts share the scale, so the phase is
        // kept.
        const uint32x4_t over = vcgtq_f32(magnitude, threshold);
        const float32x4_t scale = vmulq_f32(threshold, Reciprocal(vaddq_f32(magnitude, tiny)));
        // Each lane is a bin of its own, so both outcomes are computed and the mask picks one per
        // lane; bins at or below the threshold pass unchanged.
        re = vbslq_f32(over, vmulq_f32(re, scale), re);
        im = vbslq_f32(over, vmulq_f32(im, scale), im);
        // The step size comes after the limit, so the threshold applies to the normalised error
        // whatever the step size is.
        vst1q_f32(&error[0][k], vmulq_f32(re, mu));
        vst1q_f32(&error[1][k], vmulq_f32(im, mu));
    }
    ScaleErrorBin(far_power[kLast], step_size, error_threshold, error[0][kLast], error[1][kLast]);
}

// For each partition, forms the gradient conj(far) * error in the packed FFT layout, constrains it
// and adds it to the filter.
void FilterAdaptation(const FftTable* work, int32_t partitions, int32_t newest_slot,
                      const float far[2][kAecPartitionFloats], const float error[2][kAecBins],
                      float filter[2][kAecPartitionFloats]) {
    CheckPartitions(partitions, newest_slot);
    CheckWork(work);
    float f[kAecFftLength];
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t x_pos = FarSlotStart(partitions, newest_slot, i);
        const int32_t w_pos = i * kAecBins;
        for (int32_t k = 0; k < kLast; k += 4) {
            const float32x4_t x_re = vld1q_f32(&far[0][x_pos + k]);
            const float32x4_t x_im = vld1q_f32(&far[1][x_pos + k]);
            const float32x4_t e_re = vld1q_f32(&error[0][k]);
            const float32x4_t e_im = vld1q_f32(&error[1][k]);
            float32x4x2_t gradient;
            // The conjugate of x turns the signs round compared with FilterFar: x = 1 + 2i and e =
            // 3 + 4i give 3 + 8 = 11 and 4 - 6 = -2.
            gradient.val[0] = vaddq_f32(vmulq_f32(x_re, e_re), vmulq_f32(x_im, e_im));
            gradient.val[1] = vsubq_f32(vmulq_f32(x_re, e_im), vmulq_f32(x_im, e_re));
            // Interleaves the parts, so bin k has its real part in f[2k] and its imaginary part in
            // f[2k + 1].
            vst2q_f32(&f[2 * k], gradient);
        }
        // Has to follow the loop, which stored the imaginary part of bin 0 in this slot. For a
        // real signal bins 0 and 128 have no imaginary part, so the slot is free for the real part
        // of bin 128.
        f[1] = far[0][x_pos + kLast] * error[0][kLast] + far[1][x_pos + kLast] * error[1][kLast];
        ConstrainGradient(work, f);
        // The packed slot 1 holds bin 128: the loop adds it to the imaginary part of bin 0,
        // which is put back afterwards.
        const float w_im0 = filter[1][w_pos];
        for (int32_t k = 0; k < kLast; k += 4) {
            const float32x4x2_t update = vld2q_f32(&f[2 * k]);
            vst1q_f32(&filter[0][w_pos + k],
                      vaddq_f32(vld1q_f32(&filter[0][w_pos + k]), update.val[0]));
            vst1q_f32(&filter[1][w_pos + k],
                      vaddq_f32(vld1q_f32(&filter[1][w_pos + k]), update.val[1]));
        }
        filter[1][w_pos] = w_im0;
        // The imaginary part of bin 128 in the filter is left as it is, since the packed layout
        // has no place for it.
        filter[0][w_pos + kLast] += f[1];
    }
}

// The gain is real and multiplies both parts alike, so the phase of each bin survives.
void Suppress(const float gain[kAecBins], float spectrum[2][kAecBins]) {
    for (int32_t k = 0; k < kLast; k += 4) {
        const float32x4_t g = vld1q_f32(&gain[k]);
        vst1q_f32(&spectrum[0][k], vmulq_f32(vld1q_f32(&spectrum[0][k]), g));
        vst1q_f32(&spectrum[1][k], vmulq_f32(vld1q_f32(&spectrum[1][k]), g));
    }
    spectrum[0][kLast] *= gain[kLast];
    spectrum[1][kLast] *= gain[kLast];
}

// Writes |cross|^2 / (power * power + kTiny) per bin from the records UpdateCoherenceSpectra
// keeps, so that call has to come first in a block. A cross value of 3 + 4i with powers 5 and 10
// gives 25 / 50 = 0.5.
void ComputeCoherence(const CoherenceState* state, float cde[kAecBins], float cxd[kAecBins]) {
    const float32x4_t tiny = vdupq_n_f32(kTiny);
    for (int32_t k = 0; k < kLast; k += 4) {
        // Splits the four stored pairs k..k + 3 into a vector of real parts and one of imaginary
        // parts.
        const float32x4x2_t sde = vld2q_f32(&state->sde[k][0]);
        const float32x4x2_t sxd = vld2q_f32(&state->sxd[k][0]);
        const float32x4_t sd = vld1q_f32(&state->sd[k]);
        const float32x4_t se = vld1q_f32(&state->se[k]);
        const float32x4_t sx = vld1q_f32(&state->sx[k]);
        const float32x4_t de = Magnitude2(sde.val[0], sde.val[1]);
        const float32x4_t xd = Magnitude2(sxd.val[0], sxd.val[1]);
        vst1q_f32(&cde[k], vmulq_f32(de, Reciprocal(vaddq_f32(vmulq_f32(sd, se), tiny))));
        vst1q_f32(&cxd[k], vmulq_f32(xd, Reciprocal(vaddq_f32(vmulq_f32(sx, sd), tiny))));
    }
    cde[kLast] = CoherenceBin(state->sde[kLast][0], state->sde[kLast][1], state->sd[kLast],
                              state->se[kLast]);
    cxd[kLast] = CoherenceBin(state->sxd[kLast][0], state->sxd[kLast][1], state->sx[kLast],
                              state->sd[kLast]);
}

// Advances the smoothed powers and cross spectra by one block, then derives the divergence flags
// from the total near and error power. A second call for the same block would smooth it in twice.
void UpdateCoherenceSpectra(int32_t mult, int32_t extended_filter, const float error[2][kAecBins],
                            const float near[2][kAecBins], const float far[2][kAecBins],
                            CoherenceState* state, int16_t* divergence_state,
                            int32_t* extreme_divergence) {
    const Smoothing w = CoherenceSmoothing(mult, extended_filter);
    const float32x4_t keep = vdupq_n_f32(w.keep);
    const float32x4_t take = vdupq_n_f32(w.take);
    const float32x4_t min_far = vdupq_n_f32(kMinFarPower);
    float32x4_t sd_sums = vdupq_n_f32(0.0f);
    float32x4_t se_sums = vdupq_n_f32(0.0f);
    for (int32_t k = 0; k < kLast; k += 4) {
        const float32x4_t e_re = vld1q_f32(&error[0][k]), e_im = vld1q_f32(&error[1][k]);
        const float32x4_t d_re = vld1q_f32(&near[0][k]), d_im = vld1q_f32(&near[1][k]);
        const float32x4_t x_re = vld1q_f32(&far[0][k]), x_im = vld1q_f32(&far[1][k]);
        const float32x4_t sd = Smooth(keep, vld1q_f32(&state->sd[k]), take, Magnitude2(d_re, d_im));
        const float32x4_t se = Smooth(keep, vld1q_f32(&state->se[k]), take, Magnitude2(e_re, e_im));
        // The floor goes onto the block's power before smoothing, so a silent far end enters as
        // kMinFarPower and does not pull sx to zero.
        const float32x4_t sx = Smooth(keep, vld1q_f32(&state->sx[k]), take,
                                      vmaxq_f32(Magnitude2(x_re, x_im), min_far));
        vst1q_f32(&state->sd[k], sd);
        vst1q_f32(&state->se[k], se);
        vst1q_f32(&state->sx[k], sx);
        // The totals take the smoothed powers just stored, not the powers of this block alone.
        sd_sums = vaddq_f32(sd_sums, sd);
        se_sums = vaddq_f32(se_sums, se);

        float32x4x2_t sde = vld2q_f32(&state->sde[k][0]);
        float32x4x2_t sxd = vld2q_f32(&state->sxd[k][0]);
        // Cross spectra are conj(near) * error and conj(near) * far; both smooth with the same
        // weights as the powers, which the coherence quotient relies on.
        const float32x4_t de_re = vaddq_f32(vmulq_f32(d_re, e_re), vmulq_f32(d_im, e_im));
        const float32x4_t de_im = vsubq_f32(vmulq_f32(d_re, e_im), vmulq_f32(d_im, e_re));
        const float32x4_t dx_re = vaddq_f32(vmulq_f32(d_re, x_re), vmulq_f32(d_im, x_im));
        const float32x4_t dx_im = vsubq_f32(vmulq_f32(d_re, x_im), vmulq_f32(d_im, x_re));
        sde.val[0] = Smooth(keep, sde.val[0], take, de_re);
        sde.val[1] = Smooth(keep, sde.val[1], take, de_im);
        sxd.val[0] = Smooth(keep, sxd.val[0], take, dx_re);
        sxd.val[1] = Smooth(keep, sxd.val[1], take, dx_im);
        vst2q_f32(&state->sde[k][0], sde);
        vst2q_f32(&state->sxd[k][0], sxd);
    }
    // Updates bin 128 before the totals below read its sd and se; in the other order they would
    // mix in last block's values.
    UpdateCoherenceBin(w, error, near, far, state, kLast);
    const float sd_sum = HorizontalSum(sd_sums) + state->sd[kLast];
    const float se_sum = HorizontalSum(se_sums) + state->se[kLast];
    DivergenceFlags(sd_sum, se_sum, divergence_state, extreme_divergence);
}

// Sums the squared magnitudes of each partition and leaves the choice among them to LargestEnergy.
int32_t PartitionDelay(int32_t partitions, const float filter[2][kAecPartitionFloats]) {
    // The filter is not addressed by slot, so the slot argument is a plain 0.
    CheckPartitions(partitions, 0);
    // Just the first partitions entries are filled, which is why the count goes along to
    // LargestEnergy.
    float energies[kAecMaxPartitions];
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t pos = i * kAecBins;
        float32x4_t sums = vdupq_n_f32(0.0f);
        for (int32_t k = 0; k < kLast; k += 4)
            sums = vaddq_f32(
                sums, Magnitude2(vld1q_f32(&filter[0][pos + k]), vld1q_f32(&filter[1][pos + k])));
        const float re = filter[0][pos + kLast], im = filter[1][pos + kLast];
        energies[i] = HorizontalSum(sums) + (re * re + im * im);
    }
    return LargestEnergy(energies, partitions);
}

}  // namespace aec_kernels_neon

// Points the table's entries at the variants above; table is written without a null check.
void aec_init_neon(AecKernels* table) {
    table->aec_filter_far = aec_kernels_neon::FilterFar;
    table->aec_scale_error_signal = aec_kernels_neon::ScaleErrorSignal;
    table->aec_filter_adaptation = aec_kernels_neon::FilterAdaptation;
    table->aec_suppress = aec_kernels_neon::Suppress;
    table->aec_compute_coherence = aec_kernels_neon::ComputeCoherence;
    table->aec_update_coherence_spectra = aec_kernels_neon::UpdateCoherenceSpectra;
    table->aec_partition_delay = aec_kernels_neon::PartitionDelay;
}

}  // namespace zanfo_apm

#undef ZANFO_AEC_NEON_KERNELS
#endif  // ZANFO_AEC_NEON_KERNELS
