#pragma once
// The ten-band biquad equaliser: peaking and shelving biquads at 30, 60, 125, 250, 500, 1000, 2000,
// 3999, 7999 and 15999 Hz run in cascade over overlapped 20 ms windows of 16-bit mono PCM (the
// power-complementary window before and after the filters, 10 ms hops), one 10 ms block per call.
// Bands 0 to 7 exist at 8000 Hz, 0 to 8 at 16000 Hz, all ten from 32000 to 48000 Hz; other rates
// are refused. Every band starts as a peaking filter of +0.01 dB at Q 2 (flat); setters add
// 0.01 dB to the gain they are given. Outputs are clamped to -32767 .. 32767.
// Refusals return a negative code, log one line (source "eq2") and change nothing; a block whose
// length is not samplerate / 100 is copied to the output unchanged (-1).
// Ownership: the caller owns the record (about 8 KB); EffectsEQ2Create allocates the biquads,
// EffectsEQ2Free or the record's destruction releases them. Nothing allocates per block.
// Thread contract: one owner, one thread at a time; no locks.

#include <cstdint>

#include "engine/audio/dsp/Biquad.h"

namespace zanfo_aem {

inline constexpr int kEq2Bands = 10;
inline constexpr int kEq2MaxBlock = 480;  // 10 ms at 48000 Hz

struct effects_eq2_memory {
    BiquadPtr band[kEq2Bands];  // null for bands above the rate's range
    int32_t samplerate = 0;     // 0 until created
    float tail[kEq2MaxBlock];
    float window[2 * kEq2MaxBlock];
    int16_t hist[2 * kEq2MaxBlock];
    int16_t work[2 * kEq2MaxBlock];  // per-block scratch: the windowed, filtered frame
};

// Zeroes the record and creates the bands of the rate. 0; -1 null record; -2 rate refused;
// -3 a band could not be created (the record is then left uncreated).
int EffectsEQ2Create(effects_eq2_memory* e, int samplerate);
// Redesigns band `band` as biquad type `type` (2 peaking, 3 low shelf, 4 high shelf) at its centre
// with Q (peaking) or shelf slope (shelves) q and gain gain_db + 0.01 dB; resets that band's
// filter state. 0, also for a band absent at this rate (left alone); -1 a record not created, a
// band outside 0 .. 9, another type, a gain or q not finite or q <= 0, or a design the biquad
// refuses.
int EffectsEQ2SetBandGain2(effects_eq2_memory* e, int band, int type, float gain_db, float q);
// EffectsEQ2SetBandGain2 with type 2.
int EffectsEQ2SetBandGain(effects_eq2_memory* e, int band, float gain_db, float q);
// One block of n = samplerate / 100 samples, *count = n; in and out may be the same buffer.
// 0; -1 refused: a wrong n copies the input (n samples) to out with *count = n, null arguments
// write nothing (*count = 0).
int EffectsEQ2Process(effects_eq2_memory* e, const int16_t* in, int n, int16_t* out, int* count);
// Frees the biquads (null allowed); the record stays with its owner, uncreated.
void EffectsEQ2Free(effects_eq2_memory* e);

}  // namespace zanfo_aem
