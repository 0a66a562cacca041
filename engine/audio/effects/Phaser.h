#pragma once
// The phaser: the input, coloured by an FFT equaliser at 44100 Hz with fixed band gains, feeds a
// delay line read at basic + 1 samples (swung by a sine of `depth` samples when depth > 0, the
// sine restarting with every block) with feedback of the last output sample. With depth 0 the
// output is y[t] = e[t - basic - 1] + feedback x y[t - basic - 2], e the equalised input; there is
// no dry path. 16-bit mono PCM, blocks of at most 1024 samples.
// Refusals return a negative code, log one line (source "phaser") and change nothing: -1 for a
// depth above the basic delay, -2 for null records or buffers, non-finite or negative settings,
// delay lines longer than the history, blocks over 1024 samples.
// Ownership: the caller owns the record (about 143 KB: keep it on the heap); phaser_init
// allocates the equaliser's FFT and rings, phaser_free or the record's destruction releases them.
// Nothing allocates per block. Thread contract: one owner, one thread at a time; no locks.

#include <cstdint>

#include "engine/audio/effects/FftEqualiser.h"

namespace zanfo_aem {

inline constexpr int kPhaserLineSamples = 44108;
inline constexpr int kPhaserWriteIndex = 43075;  // history before it, one block from it on
inline constexpr int kPhaserMaxBlock = 1024;

struct phaser_memory {
    int16_t line[kPhaserLineSamples];
    int16_t lastout = 0;
    int32_t basic = 0;  // samples
    int32_t depth = 0;  // samples
    float lfo = 0.0f;   // cycles per sample
    float feedback = 0.0f;
    int32_t linelen = 0;  // basic + 2 depth + 2
    eq_memory eq;
    int16_t coloured[kPhaserMaxBlock];  // per-block scratch: the equalised input
    // The sweep's read offsets per block position, kept for the settings they were made from.
    int32_t sweep_whole[kPhaserMaxBlock];
    float sweep_frac[kPhaserMaxBlock];
    float sweep_lfo = 0.0f;
    int32_t sweep_depth = 0;
    int32_t sweep_basic = -1;  // -1: no sweep made yet
    int32_t used = 0;          // non-zero once a block has run since the last phaser_init
};

// Linear gains of the phaser's equaliser, one per band centre.
extern const float kPhaserBandGains[kEqBands];

// Zeroes the record (the line and scratch only once a block has written them: a record handed
// over zero-filled, e.g. value-initialised or NewZeroed, keeps their pages untouched); basic 573,
// depth 0, lfo 2/44100, feedback 0.8, linelen 575; the equaliser at 44100 Hz with the phaser's
// gains. 0; -2 null record; -3 no memory.
int phaser_init(phaser_memory* p);
// basic = round(samplerate x delay_s), depth = round(samplerate x depth_s), lfo = lfo_hz /
// samplerate, feedback; the equaliser gets the phaser's gains again and stays at 44100 Hz.
// 0; -1 (logged "delay greater than basic delay !!!") when depth_s > delay_s; -2 other refusals.
int phaser_cfg(phaser_memory* p, int samplerate, float delay_s, float depth_s, float lfo_hz,
               float feedback);
// n (0 .. 1024) samples in, *count = n out. 0; -2 refused (nothing written, *count = 0).
// in and out may be the same buffer.
int phaser_proc(phaser_memory* p, const int16_t* in, int n, int16_t* out, int* count);
// eq_free on the embedded equaliser (null allowed).
void phaser_free(phaser_memory* p);

}  // namespace zanfo_aem
