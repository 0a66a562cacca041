#pragma once
// The amplitude modulator of the voice presets: out = x x (sin(2 pi freq (pos + i)) x depth + 0.7),
// truncated toward zero and clamped to -32767 .. 32767, with a running sample counter so that
// blocks join without a seam. 16-bit mono PCM. Results: 0, or -1 for null records or buffers,
// negative counts, rates or non-finite settings (logged, nothing changed).
// Ownership: a plain record the caller owns; nothing allocates. Thread contract: one owner.

#include <cstdint>

namespace zanfo_aem {

struct ampmod_memory {
    float freq;  // cycles per sample
    float depth;
    int32_t samplerate;
    int32_t pos;  // running sample counter, wraps at 2^32
};

int ampmod_init(ampmod_memory* a);  // 30 Hz at 44100 Hz, depth 0.5, pos 0
int ampmod_cfg(ampmod_memory* a, int samplerate, float hz, float depth);  // keeps pos
int ampmod_proc(ampmod_memory* a, const int16_t* in, int n, int16_t* out, int* count);

}  // namespace zanfo_aem
