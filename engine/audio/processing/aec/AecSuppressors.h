#pragma once
// The residual-echo suppressors of the echo canceller core, one per block after the linear stage,
// chosen by the core's nlpmode:
//   0, 3, 5, 6: the speex preprocessor suppresses the residual echo in the 16-bit linear output;
//   4: a Wiener gain per bin from the speex canceller's echo estimate and the error spectrum;
//   1, 2: a gain per bin from the coherence of near, error and far spectra, with three overdrives.
// Each writes the output block of every band of the core and the low-band gain mean. Modes 1, 2
// and 4 synthesise the low band by windowed overlap-add (one block late) with comfort noise where
// they remove signal; the high bands are the previous near blocks times a gain of the low band.
// All state lives in the core (AecCore.h); nothing allocates.
// Thread contract: the core's thread.

#include <cstdint>

#include "engine/audio/processing/aec/AecCore.h"

namespace zanfo_apm {

// The inputs of one block: the extended far block (previous, current), the extended near block
// (previous, current low-band near block), the linear output e of this block and the near blocks
// of all bands; `out` receives the output blocks.
struct AecSuppressorInput {
    const float* far;       // 256
    const float* near_ext;  // 256
    const float* linear;    // 128
    const float (*near)[kAecBlockLength];
};

void aec_suppress_preprocessor(AecCore* core, const AecSuppressorInput& in,
                               float out[][kAecBlockLength]);
void aec_suppress_wiener(AecCore* core, const AecSuppressorInput& in, float out[][kAecBlockLength]);
void aec_suppress_coherence(AecCore* core, const AecSuppressorInput& in,
                            float out[][kAecBlockLength]);

// Weights the gains toward fb (fbh decides for bins 64..128) and raises them to c[k]·s.
void aec_overdrive(float h[kAecBins], float s, float fb, float fbh);
// Adds comfort noise of `noise_power` where `gain` removes signal; forms the high-band noise
// spectrum when `high_band` (all zero otherwise). Advances the seed by 128 steps.
void aec_comfort_noise(int32_t high_band, uint32_t* seed, float error[2][kAecBins],
                       float high_noise[2][kAecBins], const float noise_power[kAecBins],
                       const float gain[kAecBins]);
// The far-burst hold on the level mean(max(|x[k]|, |y[k]|)), k < 128: 1 while a hold runs.
int32_t aec_far_hold_detect(AecCore* core, const float* x, const float* y);
// The same rule on a level the caller measured.
int32_t aec_far_hold_level(AecCore* core, float level);
// The high-band gain of the preprocessor suppressor from the mean of its upper gains: cubed below
// 0.3, 0 in audio device mode 2.
float aec_high_band_gain(float upper_mean, int32_t audio_device_mode);
// A smoothed level stored in 16 bits: truncated toward zero, saturated (loud full-scale blocks
// give levels past 32767), NaN as 0.
int16_t aec_level_to_int16(float level);
// Ascending order for qsort.
int aec_cmp_float(const void* a, const void* b);

// The windowed spectrum of 256 samples (square-root Hann, 129 bins) and its magnitude + 1.
void aec_windowed_fft(const FftTable* work, const float* x, float spectrum[2][kAecBins],
                      float magnitude[kAecBins]);
// aec_windowed_fft of count (1..4) blocks at once, the same values bit for bit.
void aec_windowed_fft_lanes(const FftTable* work, int32_t count, const float* const x[],
                            float spectra[][2][kAecBins], float magnitudes[][kAecBins]);
// Comfort noise, overlap-add of the low band, the high bands and the error-buffer shift.
void aec_synthesise_output(AecCore* core, float error[2][kAecBins], const float gain[kAecBins],
                           float out[][kAecBlockLength]);

}  // namespace zanfo_apm
