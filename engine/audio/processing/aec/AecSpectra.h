#pragma once
// The echo canceller's fixed dimensions and the spectral records its kernels work on.
//
// Every spectrum has 129 bins (0..128 of a 256-point real transform over two 128-sample blocks)
// and keeps real and imaginary parts in separate arrays:
//   - a spectrum: float[2][kAecBins], real parts then imaginary parts;
//   - partitioned spectra (the far spectra and the adaptive filter): float[2][kAecPartitionFloats],
//     real parts of every slot then imaginary parts; slot i holds bins i * 129 .. i * 129 + 128.
// The imaginary parts follow the sign of the in-place real transform: Im X_k = sum x_n sin(2 pi n
// k / 256), the negative of the usual one. Every spectral product of the canceller is written for
// that sign.
// Thread contract: plain records, owned by one canceller core and used by its thread.

#include <cstdint>

namespace zanfo_apm {

constexpr int32_t kAecBlockLength = 128;
constexpr int32_t kAecFftLength = 2 * kAecBlockLength;
constexpr int32_t kAecBins = kAecBlockLength + 1;
// Storage for the adaptive filter: 12 partitions normally, 42 with the extended filter.
constexpr int32_t kAecMaxPartitions = 42;
constexpr int32_t kAecPartitionFloats = kAecMaxPartitions * kAecBins;

// The smoothed cross and auto spectra of the coherence suppressor. sde and sxd are (real,
// imaginary) pairs: conj(near) * error and conj(near) * far. A fresh state has sde, sxd and se
// at 0 and sx, sd at 1.
struct CoherenceState {
    float sde[kAecBins][2];
    float sxd[kAecBins][2];
    float sx[kAecBins];
    float sd[kAecBins];
    float se[kAecBins];
};

}  // namespace zanfo_apm
