/*
 * Runs the canceller's per-bin loops in portable form and settles, once per process, which variant
 * of each loop callers get. The table begins with the plain functions; a SIMD set then overwrites
 * them where the build, and on x86 the processor, supports it. The plain kernels keep no state
 * between calls: far history, filters and smoothed spectra belong to the caller.
 */
#include "engine/audio/processing/aec/AecKernels.h"

#include <algorithm>

#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/aec/AecKernelsDetail.h"

namespace zanfo_apm {

namespace aec_kernels_plain {

using namespace aec_kernels_detail;

void FilterFar(int32_t partitions, int32_t newest_slot, const float far[2][kAecPartitionFloats],
               const float filter[2][kAecPartitionFloats], float echo[2][kAecBins]) {
    CheckPartitions(partitions, newest_slot);
    for (int32_t i = 0; i < partitions; ++i) {
        // Far slots form a ring while filter partitions stay in order: with 4 partitions and
        // newest_slot 2, filters 0 to 3 meet slots 2, 3, 0 and 1.
        const int32_t x_pos = FarSlotStart(partitions, newest_slot, i);
        const int32_t w_pos = i * kAecBins;
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float x_re = far[0][x_pos + k], x_im = far[1][x_pos + k];
            const float w_re = filter[0][w_pos + k], w_im = filter[1][w_pos + k];
            echo[0][k] += x_re * w_re - x_im * w_im;
            echo[1][k] += x_re * w_im + x_im * w_re;
        }
    }
}

// The limit acts before the step size. With power 4, error (12, 16), threshold 1 and step 0.5, the
// quotient (3, 4) has magnitude 5, is cut to (0.6, 0.8) and leaves as (0.3, 0.4).
void ScaleErrorSignal(const float far_power[kAecBins], float error[2][kAecBins], float step_size,
                      float error_threshold) {
    for (int32_t k = 0; k < kAecBins; ++k)
        ScaleErrorBin(far_power[k], step_size, error_threshold, error[0][k], error[1][k]);
}

void FilterAdaptation(const FftTable* work, int32_t partitions, int32_t newest_slot,
                      const float far[2][kAecPartitionFloats], const float error[2][kAecBins],
                      float filter[2][kAecPartitionFloats]) {
    CheckPartitions(partitions, newest_slot);
    CheckWork(work);
    float f[kAecFftLength];
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t x_pos = FarSlotStart(partitions, newest_slot, i);
        const int32_t w_pos = i * kAecBins;
        for (int32_t k = 0; k < kAecBlockLength; ++k) {
            const float x_re = far[0][x_pos + k], x_im = far[1][x_pos + k];
            const float e_re = error[0][k], e_im = error[1][k];
            f[2 * k] = x_re * e_re + x_im * e_im;
            f[2 * k + 1] = x_re * e_im - x_im * e_re;
        }
        // Must come after the loop, whose k = 0 pass left bin 0's imaginary product in f[1]; the
        // packed layout wants bin 128's real part there.
        f[1] = far[0][x_pos + kAecBlockLength] * error[0][kAecBlockLength] +
               far[1][x_pos + kAecBlockLength] * error[1][kAecBlockLength];
        // A product of spectra is circular in time; without this step the wrapped-around half
        // would give the partition taps beyond its 128.
        ConstrainGradient(work, f);
        filter[0][w_pos] += f[0];
        filter[0][w_pos + kAecBlockLength] += f[1];
        for (int32_t k = 1; k < kAecBlockLength; ++k) {
            filter[0][w_pos + k] += f[2 * k];
            filter[1][w_pos + k] += f[2 * k + 1];
        }
    }
}

void Suppress(const float gain[kAecBins], float spectrum[2][kAecBins]) {
    for (int32_t k = 0; k < kAecBins; ++k) {
        spectrum[0][k] *= gain[k];
        spectrum[1][k] *= gain[k];
    }
}

void ComputeCoherence(const CoherenceState* state, float cde[kAecBins], float cxd[kAecBins]) {
    for (int32_t k = 0; k < kAecBins; ++k) {
        // The tiny term in the divisor makes a bin without power give 0 rather than 0 / 0.
        cde[k] = CoherenceBin(state->sde[k][0], state->sde[k][1], state->sd[k], state->se[k]);
        cxd[k] = CoherenceBin(state->sxd[k][0], state->sxd[k][1], state->sx[k], state->sd[k]);
    }
}

void UpdateCoherenceSpectra(int32_t mult, int32_t extended_filter, const float error[2][kAecBins],
                            const float near[2][kAecBins], const float far[2][kAecBins],
                            CoherenceState* state, int16_t* divergence_state,
                            int32_t* extreme_divergence) {
    const Smoothing w = CoherenceSmoothing(mult, extended_filter);
    float sd_sum = 0.0f, se_sum = 0.0f;
    for (int32_t k = 0; k < kAecBins; ++k) {
        UpdateCoherenceBin(w, error, near, far, state, k);
        sd_sum += state->sd[k];
        se_sum += state->se[k];
    }
    // With sd_sum 100 and se_sum 96, a set divergence flag stays set (1.05 * 96 = 100.8) while a
    // clear one stays clear, so the flag doesn't flicker near equality.
    DivergenceFlags(sd_sum, se_sum, divergence_state, extreme_divergence);
}

int32_t PartitionDelay(int32_t partitions, const float filter[2][kAecPartitionFloats]) {
    // No far slot is involved, and 0 passes the slot check for any valid count. The upper limit
    // keeps energies[i] within its array.
    CheckPartitions(partitions, 0);
    float energies[kAecMaxPartitions];
    for (int32_t i = 0; i < partitions; ++i) {
        const int32_t pos = i * kAecBins;
        float energy = 0.0f;
        for (int32_t k = 0; k < kAecBins; ++k)
            energy +=
                filter[0][pos + k] * filter[0][pos + k] + filter[1][pos + k] * filter[1][pos + k];
        energies[i] = energy;
    }
    return LargestEnergy(energies, partitions);
}

}  // namespace aec_kernels_plain

namespace aec_kernels_table {

AecKernels Fill(AecKernelSet* set) {
    AecKernels table;
    // The table starts uninitialised, so this has to fill every entry before a SIMD set replaces
    // them.
    aec_init_plain(&table);
    *set = AecKernelSet::kPlain;
#if defined(__SSE2__)
    if (cpu_feature_query(0)) {
        aec_init_sse2(&table);
        *set = AecKernelSet::kSse2;
    }
#elif defined(__ARM_NEON)
    aec_init_neon(&table);
    *set = AecKernelSet::kNeon;
#endif
    return table;
}

struct Installed {
    AecKernelSet set;
    AecKernels table;
};

// Built once by the first caller; C++ guarantees that concurrent first calls wait for it.
const Installed& Instance() {
    // Set and table are built together in one object, so both accessors below agree whichever is
    // called first.
    static const Installed installed = [] {
        Installed value{};
        value.table = Fill(&value.set);
        return value;
    }();
    return installed;
}

}  // namespace aec_kernels_table

// A kernel added to the struct needs a line here, or its entry stays unset where no SIMD set is
// installed.
void aec_init_plain(AecKernels* table) {
    table->aec_filter_far = aec_kernels_plain::FilterFar;
    table->aec_scale_error_signal = aec_kernels_plain::ScaleErrorSignal;
    table->aec_filter_adaptation = aec_kernels_plain::FilterAdaptation;
    table->aec_suppress = aec_kernels_plain::Suppress;
    table->aec_compute_coherence = aec_kernels_plain::ComputeCoherence;
    table->aec_update_coherence_spectra = aec_kernels_plain::UpdateCoherenceSpectra;
    table->aec_partition_delay = aec_kernels_plain::PartitionDelay;
}

const AecKernels& aec_kernels() {
    return aec_kernels_table::Instance().table;
}

AecKernelSet aec_kernels_install() {
    return aec_kernels_table::Instance().set;
}

}  // namespace zanfo_apm
