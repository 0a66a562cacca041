#pragma once
// The FFT equaliser: ten linear band gains (centres 30, 60, 125, 250, 500, 1000, 2000, 4000, 8000,
// 16000 Hz) become a raised-cosine gain curve over the bins of a 2048-point spectrum, applied by
// weighted overlap-add (power-complementary window, 1024-sample hops) to 16-bit mono PCM.
// Blocks of up to 1024 samples go in; the same count comes out, zeros until the first hop is ready
// and then the equalised input at a fixed delay of ceil(1024 / n) x n + 1024 samples for a steady
// block length n. Output samples saturate to -32768 .. 32767.
// Refusals (null records or buffers, rates outside 8000 .. 192000, band counts other than 10,
// blocks over 1024 samples, non-finite gains) return a negative code and log one line (source
// "eq") without changing the record.
// Ownership: the caller owns the record (about 44 KB: keep it on the heap); eq_init allocates its
// FFT and rings, eq_free or the record's destruction releases them. Nothing allocates per block.
// Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>

#include "engine/audio/dsp/RingBuffer.h"
#include "engine/audio/effects/PackedRealFft.h"

namespace zanfo_aem {

inline constexpr int kEqFftSize = 2048;
inline constexpr int kEqHop = 1024;
inline constexpr int kEqBands = 10;
inline constexpr int kEqRingSamples = 4096;

struct eq_memory {
    RfftPtr fft;                // size 2048, forward scaled by 1/2048
    float gains[kEqFftSize];    // per packed spectrum value: DC, re/im pairs, Nyquist
    int16_t frame[kEqFftSize];  // previous hop, then the current one
    float tail[kEqHop];         // windowed second half of the previous output frame
    zanfo_apm::RingBufferPtr inring;
    zanfo_apm::RingBufferPtr outring;
    int32_t half = 0;
    int32_t nbands = 0;
    float binwidth = 0.0f;
    float window[kEqFftSize];
    int32_t started = 0;  // 1 once output has begun (see eq_proc)
    // Per-frame scratch.
    float work[kEqFftSize];
    float spectrum[kEqFftSize];
    int16_t hop[kEqHop];
};

// Unit gains, zeroed frame and tail, both rings empty. 0; -1 null record; -2 rate or band count
// refused; -3 no memory (the record then holds no FFT or rings and refuses eq_proc).
int eq_init(eq_memory* e, int samplerate, int nbands);
// g: one linear gain per band. 0; -1 null arguments or uninitialised record; -2 a gain not finite.
int eq_set_gains(eq_memory* e, const float* g);
// n samples (0 .. 1024) in, n out, *count = n. 0; -1 refused (nothing written, *count = 0).
// in and out may be the same buffer.
int eq_proc(eq_memory* e, const int16_t* in, int n, int16_t* out, int* count);
// Releases the FFT and both rings (null allowed); the record stays with its owner.
void eq_free(eq_memory* e);

}  // namespace zanfo_aem
