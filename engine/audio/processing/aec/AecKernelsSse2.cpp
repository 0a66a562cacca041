// The SSE2 variants of the canceller's kernels: four bins per step from the separate real and
// imaginary arrays (unaligned loads), bin 128 through the plain per-bin formulas; the adaptation
// runs the gradient constraints of four partitions at once in the lanes of rdft_x4_constrain.

#include "engine/audio/processing/aec/AecKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include "engine/audio/processing/aec/AecKernelsDetail.h"

namespace zanfo_apm {

namespace aec_kernels_sse2 {

using namespace aec_kernels_detail;

constexpr int32_t kLast = kAecBlockLength;  // the bin each variant takes alone

// (s0 + s2) + (s1 + s3).
inline float HorizontalSum(__m128 sum) {
    // movehl brings lanes 2 and 3 down, so 1, 2, 3, 4 become 1 + 3 = 4 and 2 + 4 = 6 in the low
    // lanes; the shuffle then brings the 6 under the 4 for the final sum of 10.
    const __m128 halves = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    return _mm_cvtss_f32(
        _mm_add_ss(halves, _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Four (real, imaginary) pairs at p as a vector of real parts and one of imaginary parts.
inline void LoadPairs(const float* p, __m128* re, __m128* im) {
    // a holds r0 i0 r1 i1 and b holds r2 i2 r3 i3; the first shuffle takes the even lanes of both,
    // the second the odd ones. Eight floats are read from p.
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    *re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    *im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void StorePairs(float* p, __m128 re, __m128 im) {
    // The inverse of LoadPairs: the low halves interleave to r0 i0 r1 i1 and the high halves to r2
    // i2 r3 i3.
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

// Bins outside, partitions inside: each bin's sum stays in a register and takes the partitions in
// the plain order.
void FilterFar(int32_t partitions, int32_t newest_slot, const float far[2][kAecPartitionFloats],
               const float filter[2][kAecPartitionFloats], float echo[2][kAecBins]) {
    // The check comes before the positions are written, because x_pos has room for
    // kAecMaxPartitions entries.
    CheckPartitions(partitions, newest_slot);
    int32_t x_pos[kAecMaxPartitions];
    // The partition loop sits inside the bin loop, so the positions are worked out once here
    // instead of again for each group of four bins.
    for (int32_t i = 0; i < partitions; ++i) x_pos[i] = FarSlotStart(partitions, newest_slot, i);
    for (int32_t k = 0; k < kLast; k += 4) {
        // Starting from the stored values makes the call add to echo rather than replace it.
        __m128 sum_re = _mm_loadu_ps(&echo[0][k]);
        __m128 sum_im = _mm_loadu_ps(&echo[1][k]);
        for (int32_t i = 0; i < partitions; ++i) {
            const int32_t w_pos = i * kAecBins;
            const __m128 x_re = _mm_loadu_ps(&far[0][x_pos[i] + k]);
            const __m128 x_im = _mm_loadu_ps(&far[1][x_pos[i] + k]);
            const __m128 w_re = _mm_loadu_ps(&filter[0][w_pos + k]);
            const __m128 w_im = _mm_loadu_ps(&filter[1][w_pos + k]);
            // Complex product added to the running sums: x = 2 + i and w = 1 - 3i contribute 2 + 3
            // = 5 to the real and -6 + 1 = -5 to the imaginary sum.
            sum_re = _mm_add_ps(sum_re, _mm_sub_ps(_mm_mul_ps(x_re, w_re), _mm_mul_ps(x_im, w_im)));
            sum_im = _mm_add_ps(sum_im, _mm_add_ps(_mm_mul_ps(x_re, w_im), _mm_mul_ps(x_im, w_re)));
        }
        _mm_storeu_ps(&echo[0][k], sum_re);
        _mm_storeu_ps(&echo[1][k], sum_im);
    }
    // Bin 128 takes the partitions in the same order as the vector sums, again on top of the value
    // already in echo.
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t w_pos = i * kAecBins;
        const float x_re = far[0][x_pos[i] + kLast], x_im = far[1][x_pos[i] + kLast];
        const float w_re = filter[0][w_pos + kLast], w_im = filter[1][w_pos + kLast];
        echo[0][kLast] += x_re * w_re - x_im * w_im;
        echo[1][kLast] += x_re * w_im + x_im * w_re;
    }
}

// Normalises, limits and scales the error in place, with true divisions and square roots. A zero
// magnitude needs no special case here, since the root of 0 is exactly 0.
void ScaleErrorSignal(const float far_power[kAecBins], float error[2][kAecBins], float step_size,
                      float error_threshold) {
    const __m128 tiny = _mm_set1_ps(kTiny);
    const __m128 threshold = _mm_set1_ps(error_threshold);
    const __m128 mu = _mm_set1_ps(step_size);
    for (int32_t k = 0; k < kLast; k += 4) {
        // kTiny is added before dividing, so a bin with no far power does not divide by a bare
        // zero.
        const __m128 power = _mm_add_ps(_mm_loadu_ps(&far_power[k]), tiny);
        __m128 re = _mm_div_ps(_mm_loadu_ps(&error[0][k]), power);
        __m128 im = _mm_div_ps(_mm_loadu_ps(&error[1][k]), power);
        const __m128 magnitude = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        const __m128 over = _mm_cmpgt_ps(magnitude, threshold);
        // Computed for all four lanes, including those the mask then ignores; kTiny keeps a zero
        // magnitude out of the divisor.
        const __m128 scale = _mm_div_ps(threshold, _mm_add_ps(magnitude, tiny));
        // Selection by mask: lanes over the threshold take the scaled value, the others keep their
        // own. A normalised 6 + 8i with threshold 2 has magnitude 10 and scale 0.2, and becomes
        // 1.2 + 1.6i.
        re = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(re, scale)), _mm_andnot_ps(over, re));
        im = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(im, scale)), _mm_andnot_ps(over, im));
        _mm_storeu_ps(&error[0][k], _mm_mul_ps(re, mu));
        _mm_storeu_ps(&error[1][k], _mm_mul_ps(im, mu));
    }
    ScaleErrorBin(far_power[kLast], step_size, error_threshold, error[0][kLast], error[1][kLast]);
}

// Partitions handled side by side. The value is tied to the four floats of an __m128 and to the 4
// x 4 transposes below, so it cannot change on its own.
constexpr int32_t kLanes = 4;

// f(t) for t < used; written out for a full group so that its lanes stay in registers.
template <int32_t Count, typename F>
inline void ForLanes(int32_t used, F f) {
    // Count is a compile-time value, so the loop is not built for a full group, nor the four fixed
    // calls for a short one.
    if constexpr (Count == kLanes) {
        f(0);
        f(1);
        f(2);
        f(3);
    } else {
        for (int32_t t = 0; t < used; ++t) f(t);
    }
}

// One group of partitions first..first + count - 1 (count 1..4; Count > 0 fixes it at compile
// time): products per partition four bins at a time, transposed into the lane layout,
// constrained, transposed back and added to the filter. Lanes past count carry zeros.
template <int32_t Count>
void AdaptGroup(const FftTable* work, int32_t partitions, int32_t newest_slot, int32_t first,
                int32_t count, const float far[2][kAecPartitionFloats],
                const float error[2][kAecBins], float filter[2][kAecPartitionFloats]) {
    // Count 0 stands for a group whose size is known at run time; otherwise the constant replaces
    // count.
    const int32_t used = Count > 0 ? Count : count;
    // Slot s of lane t lies at f[s * kLanes + t]. The imaginary part of bin 5 is slot 11, so for
    // lane 2 it is f[46]. The aligned loads and stores below need the 16-byte alignment of both
    // arrays.
    alignas(16) float f[kAecFftLength * kLanes];  // the gradients, then work space
    alignas(16) float g[kAecFftLength * kLanes];  // the constrained gradients
    const float* x_re[kLanes];
    const float* x_im[kLanes];
    for (int32_t t = 0; t < used; ++t) {
        // Each lane gets its own far start from FarSlotStart, the same pairing of slot and
        // partition that FilterFar uses.
        const int32_t x_pos = FarSlotStart(partitions, newest_slot, first + t);
        x_re[t] = &far[0][x_pos];
        x_im[t] = &far[1][x_pos];
    }
    for (int32_t k = 0; k < kLast; k += 4) {
        const __m128 e_re = _mm_loadu_ps(&error[0][k]);
        const __m128 e_im = _mm_loadu_ps(&error[1][k]);
        // The zeros matter in a short group: lanes from used on are not written below, yet they
        // still go through the transposes and the transform.
        __m128 re[kLanes] = {}, im[kLanes] = {};
        ForLanes<Count>(used, [&](int32_t t) {
            const __m128 xr = _mm_loadu_ps(x_re[t] + k);
            const __m128 xi = _mm_loadu_ps(x_im[t] + k);
            // conj(x) * e, with the signs opposite to those of the product in FilterFar.
            re[t] = _mm_add_ps(_mm_mul_ps(xr, e_re), _mm_mul_ps(xi, e_im));
            im[t] = _mm_sub_ps(_mm_mul_ps(xr, e_im), _mm_mul_ps(xi, e_re));
        });
        // Before this, re[t] holds bins k..k + 3 of partition t; afterwards re[q] holds bin k + q
        // of the four partitions, which is the order the lane layout stores.
        _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
        _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
        for (int32_t q = 0; q < 4; ++q) {
            _mm_store_ps(&f[(2 * (k + q)) * kLanes], re[q]);
            _mm_store_ps(&f[(2 * (k + q) + 1) * kLanes], im[q]);
        }
    }
    // Slot 1 of the packed layout holds bin 128.
    for (int32_t t = 0; t < kLanes; ++t) {
        // Runs over all four lanes after the bin loop and replaces the imaginary part of bin 0
        // that the loop left in slot 1. Unused lanes get 0 without touching x_re[t], which has no
        // pointer for them.
        f[kLanes + t] =
            t < used ? x_re[t][kLast] * error[0][kLast] + x_im[t][kLast] * error[1][kLast] : 0.0f;
    }
    // The result is read from g; f serves as scratch in this call and its gradients are not used
    // afterwards.
    rdft_x4_constrain(work, f, g, 2.0f / kAecFftLength);

    float* w_re[kLanes];
    float* w_im[kLanes];
    float w_im0[kLanes];
    for (int32_t t = 0; t < used; ++t) {
        w_re[t] = &filter[0][(first + t) * kAecBins];
        w_im[t] = &filter[1][(first + t) * kAecBins];
        // Saved before the update loop, which adds slot 1 to this value as if it were an imaginary
        // part.
        w_im0[t] = w_im[t][0];
    }
    for (int32_t k = 0; k < kLast; k += 4) {
        __m128 re[kLanes], im[kLanes];
        for (int32_t q = 0; q < 4; ++q) {
            re[q] = _mm_load_ps(&g[(2 * (k + q)) * kLanes]);
            im[q] = _mm_load_ps(&g[(2 * (k + q) + 1) * kLanes]);
        }
        // Transposing again returns to one vector per partition: re[t] then holds bins k..k + 3 of
        // partition t.
        _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
        _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
        // Only the used lanes are written back; a store for the others would go to partitions
        // beyond the group.
        ForLanes<Count>(used, [&](int32_t t) {
            _mm_storeu_ps(w_re[t] + k, _mm_add_ps(_mm_loadu_ps(w_re[t] + k), re[t]));
            _mm_storeu_ps(w_im[t] + k, _mm_add_ps(_mm_loadu_ps(w_im[t] + k), im[t]));
        });
    }
    // The loop added bin 128 (slot 1) to the imaginary part of bin 0: put it back.
    for (int32_t t = 0; t < used; ++t) {
        w_im[t][0] = w_im0[t];
        // Slot 1 lands where it belongs, in the real part of bin 128; the imaginary part of that
        // bin stays as it was.
        w_re[t][kLast] += g[kLanes + t];
    }
}

// The gradients of four partitions go through the constraint side by side
// (rdft_x4_constrain); the last group may hold fewer.
void FilterAdaptation(const FftTable* work, int32_t partitions, int32_t newest_slot,
                      const float far[2][kAecPartitionFloats], const float error[2][kAecBins],
                      float filter[2][kAecPartitionFloats]) {
    CheckPartitions(partitions, newest_slot);
    CheckWork(work);
    int32_t first = 0;
    // With 10 partitions the loop takes 0..3 and 4..7, and the remaining call takes 8 and 9 with a
    // count of 2. With 12 nothing remains.
    for (; first + kLanes <= partitions; first += kLanes) {
        AdaptGroup<kLanes>(work, partitions, newest_slot, first, kLanes, far, error, filter);
    }
    if (first < partitions) {
        AdaptGroup<0>(work, partitions, newest_slot, first, partitions - first, far, error, filter);
    }
}

// Scales both parts of each bin by the same real gain, in place, which leaves the phase alone.
void Suppress(const float gain[kAecBins], float spectrum[2][kAecBins]) {
    for (int32_t k = 0; k < kLast; k += 4) {
        const __m128 g = _mm_loadu_ps(&gain[k]);
        _mm_storeu_ps(&spectrum[0][k], _mm_mul_ps(_mm_loadu_ps(&spectrum[0][k]), g));
        _mm_storeu_ps(&spectrum[1][k], _mm_mul_ps(_mm_loadu_ps(&spectrum[1][k]), g));
    }
    spectrum[0][kLast] *= gain[kLast];
    spectrum[1][kLast] *= gain[kLast];
}

// Reads the smoothed records and leaves them unchanged, so it has to run after
// UpdateCoherenceSpectra to reflect the current block. cde relates near and error, cxd far and
// near.
void ComputeCoherence(const CoherenceState* state, float cde[kAecBins], float cxd[kAecBins]) {
    const __m128 tiny = _mm_set1_ps(kTiny);
    for (int32_t k = 0; k < kLast; k += 4) {
        __m128 sde_re, sde_im, sxd_re, sxd_im;
        LoadPairs(&state->sde[k][0], &sde_re, &sde_im);
        LoadPairs(&state->sxd[k][0], &sxd_re, &sxd_im);
        const __m128 sd = _mm_loadu_ps(&state->sd[k]);
        const __m128 se = _mm_loadu_ps(&state->se[k]);
        const __m128 sx = _mm_loadu_ps(&state->sx[k]);
        const __m128 de = _mm_add_ps(_mm_mul_ps(sde_re, sde_re), _mm_mul_ps(sde_im, sde_im));
        const __m128 xd = _mm_add_ps(_mm_mul_ps(sxd_re, sxd_re), _mm_mul_ps(sxd_im, sxd_im));
        // A cross value of 6 + 8i with powers 20 and 10 gives 100 / 200 = 0.5. Where both powers
        // are 0, kTiny alone is the divisor and the result is 0 instead of NaN.
        _mm_storeu_ps(&cde[k], _mm_div_ps(de, _mm_add_ps(_mm_mul_ps(sd, se), tiny)));
        _mm_storeu_ps(&cxd[k], _mm_div_ps(xd, _mm_add_ps(_mm_mul_ps(sx, sd), tiny)));
    }
    cde[kLast] = CoherenceBin(state->sde[kLast][0], state->sde[kLast][1], state->sd[kLast],
                              state->se[kLast]);
    cxd[kLast] = CoherenceBin(state->sxd[kLast][0], state->sxd[kLast][1], state->sx[kLast],
                              state->sd[kLast]);
}

// Smooths one block into the state, then hands the summed near and error powers to
// DivergenceFlags. It must run once per block, since each call shifts the records by the weights
// keep and take.
void UpdateCoherenceSpectra(int32_t mult, int32_t extended_filter, const float error[2][kAecBins],
                            const float near[2][kAecBins], const float far[2][kAecBins],
                            CoherenceState* state, int16_t* divergence_state,
                            int32_t* extreme_divergence) {
    const Smoothing w = CoherenceSmoothing(mult, extended_filter);
    const __m128 keep = _mm_set1_ps(w.keep);
    const __m128 take = _mm_set1_ps(w.take);
    const __m128 min_far = _mm_set1_ps(kMinFarPower);
    __m128 sd_sums = _mm_setzero_ps();
    __m128 se_sums = _mm_setzero_ps();
    for (int32_t k = 0; k < kLast; k += 4) {
        const __m128 e_re = _mm_loadu_ps(&error[0][k]), e_im = _mm_loadu_ps(&error[1][k]);
        const __m128 d_re = _mm_loadu_ps(&near[0][k]), d_im = _mm_loadu_ps(&near[1][k]);
        const __m128 x_re = _mm_loadu_ps(&far[0][k]), x_im = _mm_loadu_ps(&far[1][k]);
        const __m128 dd = _mm_add_ps(_mm_mul_ps(d_re, d_re), _mm_mul_ps(d_im, d_im));
        const __m128 ee = _mm_add_ps(_mm_mul_ps(e_re, e_re), _mm_mul_ps(e_im, e_im));
        // The floor acts on the far power of this block before it is smoothed, so silence still
        // feeds kMinFarPower into sx. Near and error powers have no such floor.
        const __m128 xx =
            _mm_max_ps(_mm_add_ps(_mm_mul_ps(x_re, x_re), _mm_mul_ps(x_im, x_im)), min_far);
        const __m128 sd =
            _mm_add_ps(_mm_mul_ps(keep, _mm_loadu_ps(&state->sd[k])), _mm_mul_ps(take, dd));
        const __m128 se =
            _mm_add_ps(_mm_mul_ps(keep, _mm_loadu_ps(&state->se[k])), _mm_mul_ps(take, ee));
        const __m128 sx =
            _mm_add_ps(_mm_mul_ps(keep, _mm_loadu_ps(&state->sx[k])), _mm_mul_ps(take, xx));
        _mm_storeu_ps(&state->sd[k], sd);
        _mm_storeu_ps(&state->se[k], se);
        _mm_storeu_ps(&state->sx[k], sx);
        // Four partial sums, one per lane, built from the smoothed powers; HorizontalSum joins
        // them after the loop.
        sd_sums = _mm_add_ps(sd_sums, sd);
        se_sums = _mm_add_ps(se_sums, se);

        __m128 sde_re, sde_im, sxd_re, sxd_im;
        LoadPairs(&state->sde[k][0], &sde_re, &sde_im);
        LoadPairs(&state->sxd[k][0], &sxd_re, &sxd_im);
        // conj(near) * error here, conj(near) * far in the next pair. The near spectrum is the
        // conjugated side in both.
        const __m128 de_re = _mm_add_ps(_mm_mul_ps(d_re, e_re), _mm_mul_ps(d_im, e_im));
        const __m128 de_im = _mm_sub_ps(_mm_mul_ps(d_re, e_im), _mm_mul_ps(d_im, e_re));
        const __m128 dx_re = _mm_add_ps(_mm_mul_ps(d_re, x_re), _mm_mul_ps(d_im, x_im));
        const __m128 dx_im = _mm_sub_ps(_mm_mul_ps(d_re, x_im), _mm_mul_ps(d_im, x_re));
        sde_re = _mm_add_ps(_mm_mul_ps(keep, sde_re), _mm_mul_ps(take, de_re));
        sde_im = _mm_add_ps(_mm_mul_ps(keep, sde_im), _mm_mul_ps(take, de_im));
        sxd_re = _mm_add_ps(_mm_mul_ps(keep, sxd_re), _mm_mul_ps(take, dx_re));
        sxd_im = _mm_add_ps(_mm_mul_ps(keep, sxd_im), _mm_mul_ps(take, dx_im));
        StorePairs(&state->sde[k][0], sde_re, sde_im);
        StorePairs(&state->sxd[k][0], sxd_re, sxd_im);
    }
    // Comes before the totals, which read sd and se of bin 128 from the state.
    UpdateCoherenceBin(w, error, near, far, state, kLast);
    const float sd_sum = HorizontalSum(sd_sums) + state->sd[kLast];
    const float se_sum = HorizontalSum(se_sums) + state->se[kLast];
    DivergenceFlags(sd_sum, se_sum, divergence_state, extreme_divergence);
}

// Compares the partitions by the sum of re^2 + im^2 over their bins and returns the index question
// to LargestEnergy.
int32_t PartitionDelay(int32_t partitions, const float filter[2][kAecPartitionFloats]) {
    CheckPartitions(partitions, 0);
    float energies[kAecMaxPartitions];
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t pos = i * kAecBins;
        __m128 sums = _mm_setzero_ps();
        for (int32_t k = 0; k < kLast; k += 4) {
            const __m128 re = _mm_loadu_ps(&filter[0][pos + k]);
            const __m128 im = _mm_loadu_ps(&filter[1][pos + k]);
            sums = _mm_add_ps(sums, _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        }
        const float re = filter[0][pos + kLast], im = filter[1][pos + kLast];
        // Bin 128 is added after the vector sum, so each partition's energy covers all of its
        // bins.
        energies[i] = HorizontalSum(sums) + (re * re + im * im);
    }
    return LargestEnergy(energies, partitions);
}

}  // namespace aec_kernels_sse2

// Fills the entries with the SSE2 variants; table must point to a valid object, as nothing checks
// it.
void aec_init_sse2(AecKernels* table) {
    table->aec_filter_far = aec_kernels_sse2::FilterFar;
    table->aec_scale_error_signal = aec_kernels_sse2::ScaleErrorSignal;
    table->aec_filter_adaptation = aec_kernels_sse2::FilterAdaptation;
    table->aec_suppress = aec_kernels_sse2::Suppress;
    table->aec_compute_coherence = aec_kernels_sse2::ComputeCoherence;
    table->aec_update_coherence_spectra = aec_kernels_sse2::UpdateCoherenceSpectra;
    table->aec_partition_delay = aec_kernels_sse2::PartitionDelay;
}

}  // namespace zanfo_apm

#endif  // __SSE2__
