#pragma once
// The canceller's 256-point transforms between two 128-sample blocks and a 129-bin spectrum
// (real parts, then imaginary parts, in the sign of the in-place real transform: see
// AecSpectra.h), over the base's rdft and a work table the caller prepared with
// rdft_table_init(work, 256).
//   aec_fft: a[0..255] is transformed in place (its contents are lost), then unpacked:
//     re[0] = a[0], re[128] = a[1], im[0] = im[128] = 0, re[k] = a[2k], im[k] = a[2k+1];
//     magnitude (when asked for) = sqrt(re^2 + im^2) + 1, |re| + 1 at bins 0 and 128.
//   aec_inverse_fft: packs the bins the same way (the imaginary parts of bins 0 and 128 are not
//     used), inverts and scales by 1/128, so that aec_inverse_fft(aec_fft(x)) == x.
// A null pointer or a work table not prepared for 256 points returns -1 after one log line and
// writes zeros to the outputs it was given. No allocation.
// Thread contract: the work table is only read once prepared, so any number of threads may share
// one; the blocks and spectra belong to the caller.

#include <cstdint>

#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/processing/aec/AecSpectra.h"

namespace zanfo_apm {

// True when `work` was prepared by rdft_table_init(work, kAecFftLength).
bool aec_fft_work_ready(const FftTable* work);

int32_t aec_fft(const FftTable* work, float a[kAecFftLength], float spectrum[2][kAecBins],
                float magnitude[kAecBins]);
int32_t aec_inverse_fft(const FftTable* work, const float spectrum[2][kAecBins],
                        float out[kAecFftLength]);

// Up to four aec_fft transforms at once in the lanes of rdft_x4: block t (t < count, 1..4) gives
// what aec_fft(work, copy of blocks[t], spectra[t], magnitudes ? magnitudes[t] : nullptr) gives,
// bit for bit; the blocks are only read. Refusals as for aec_fft (count outside 1..4 included).
int32_t aec_fft_lanes(const FftTable* work, int32_t count, const float* const blocks[],
                      float spectra[][2][kAecBins], float magnitudes[][kAecBins]);

// The raw in-place transform on a prepared table: sign +1 forward, -1 inverse (scaled by 128).
// The table must be ready (aec_fft_work_ready); the kernels call it per partition.
void aec_rdft(const FftTable* work, int sign, float a[kAecFftLength]);

}  // namespace zanfo_apm
