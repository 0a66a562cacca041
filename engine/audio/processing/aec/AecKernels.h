#pragma once
// The inner loops of the echo canceller core and of its coherence suppressor, reached through
// one process-wide table of entry points: a plain variant of each kernel, an SSE2 variant on x86
// processors that report SSE2, a NEON variant on ARM. Spectra use the layouts of AecSpectra.h;
// complex products are written for its sign of the imaginary parts, and slot(i) below is
// (newest_slot + i) mod partitions.
//
//   aec_filter_far: echo += sum over i < partitions of far[slot(i)] * filter[i] (the caller
//     clears echo).
//   aec_scale_error_signal: error /= far_power + 1e-10; a magnitude above the threshold is
//     limited to it; then error *= step_size.
//   aec_filter_adaptation: per partition, the gradient conj(far[slot(i)]) * error is constrained
//     to 128 taps (inverse transform, second half zeroed, forward transform) and added to
//     filter[i]; the imaginary parts of bins 0 and 128 stay as they are.
//   aec_suppress: spectrum *= gain, bin by bin.
//   aec_compute_coherence: cde = |sde|^2 / (sd * se + 1e-10), cxd = |sxd|^2 / (sx * sd + 1e-10).
//   aec_update_coherence_spectra: smooths the state with (0.9, 0.1), or (0.93, 0.07) when mult is
//     2 and the filter is not extended; far power counts at least 15. Then, with the sums of the
//     new sd and se: divergence = (divergence ? 1.05 : 1) * sum(se) > sum(sd), extreme =
//     sum(se) > 19.95 * sum(sd).
//   aec_partition_delay: the partition of the largest filter energy (sum of |W|^2), the first on
//     ties, 0 when all are zero.
// The SSE2 variants give the plain variants' bits except for the order in which the two energy
// sums are added. The NEON variants take the quotients of aec_scale_error_signal and
// aec_compute_coherence, and the square roots of aec_scale_error_signal, from estimates refined
// by two Newton-Raphson steps (bin 128 exact), so they differ slightly more.
//
// Limits kept by the core: 1 <= partitions <= kAecMaxPartitions, 0 <= newest_slot < partitions,
// a work table ready for 256 points (aec_fft_work_ready), no null pointers. A broken limit stops
// the process with the fatal-check report (source "aec_kernels"). No kernel allocates.
// Thread contract: the process-wide table is filled once, on the first call of aec_kernels() or
// aec_kernels_install() from any thread, and never written again, so cores on any threads may
// create and run at once. The kernels write only the caller's arrays.

#include <cstdint>

#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/processing/aec/AecSpectra.h"

namespace zanfo_apm {

// In the order of the table.
struct AecKernels {
    void (*aec_filter_far)(int32_t partitions, int32_t newest_slot,
                           const float far[2][kAecPartitionFloats],
                           const float filter[2][kAecPartitionFloats], float echo[2][kAecBins]);
    void (*aec_scale_error_signal)(const float far_power[kAecBins], float error[2][kAecBins],
                                   float step_size, float error_threshold);
    void (*aec_filter_adaptation)(const FftTable* work, int32_t partitions, int32_t newest_slot,
                                  const float far[2][kAecPartitionFloats],
                                  const float error[2][kAecBins],
                                  float filter[2][kAecPartitionFloats]);
    void (*aec_suppress)(const float gain[kAecBins], float spectrum[2][kAecBins]);
    void (*aec_compute_coherence)(const CoherenceState* state, float cde[kAecBins],
                                  float cxd[kAecBins]);
    void (*aec_update_coherence_spectra)(int32_t mult, int32_t extended_filter,
                                         const float error[2][kAecBins],
                                         const float near[2][kAecBins],
                                         const float far[2][kAecBins], CoherenceState* state,
                                         int16_t* divergence_state, int32_t* extreme_divergence);
    int32_t (*aec_partition_delay)(int32_t partitions, const float filter[2][kAecPartitionFloats]);
};

// The variant set in the process-wide table.
enum class AecKernelSet : int32_t { kPlain = 0, kSse2 = 1, kNeon = 2 };

// Writes the plain variants into every entry.
void aec_init_plain(AecKernels* table);
// Overwrites every entry with its SSE2 variant. Defined in x86 builds with SSE2.
void aec_init_sse2(AecKernels* table);
// Overwrites every entry with its NEON variant. Defined in ARM builds; the tests of other
// processors build it through an emulation of the NEON intrinsics.
void aec_init_neon(AecKernels* table);

// The process-wide table: the plain variants, then the SSE2 set when the processor feature query
// reports SSE2 (x86), or the NEON set (ARM). Filled on the first call, read-only afterwards.
const AecKernels& aec_kernels();
// Makes sure the table is filled and says which set it holds; the core calls it at creation and
// logs "[core] sse2\n" or "[core] neon\n" for the SIMD sets.
AecKernelSet aec_kernels_install();

}  // namespace zanfo_apm
