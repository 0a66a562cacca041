#pragma once
// AudioFadeCurve: one channel's gain curve for a fade-in or fade-out, computed once per
// configuration so that applying it is one multiplication per sample. Shapes: 0 linear in,
// 1 linear out, 2 sine in, 3 sine out. A fade-in that has run out passes samples unchanged; a
// fade-out that has run out keeps its last gain (silence), so the audio does not come back at
// full level.
// Thread contract: none; one thread at a time. Ownership: FadeCreate hands out the record.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

struct AudioFadeCurve {
    uint32_t sampleRate = 0;
    uint32_t enabled = 0;
    uint32_t length = 0;  // curve points
    double step = 0.0;
    uint32_t position = 0;  // next curve point
    uint32_t shape = 0;
    std::vector<double> curve;
};

using AudioFadePtr = std::unique_ptr<AudioFadeCurve>;

// A zeroed record (null when memory is short).
AudioFadePtr FadeCreate();
// Builds the curve: floor(rate x seconds) points. 0; -1 null fade; 0 and nothing done for a shape
// above 3; -2 (fade untouched) for a rate outside 1..192000, seconds <= 0 or a curve too long.
int FadeConfigure(AudioFadeCurve* fade, uint32_t sampleRate, uint32_t shape, double seconds);
// out[i] = in[i] x gain, truncated toward zero; `out` may equal `in`. 0 while the curve runs
// (including the block in which it ends), 1 once it has ended, -1 for a null fade or samples.
int FadeApply(AudioFadeCurve* fade, const int16_t* in, size_t count, int16_t* out);
// 0; -1 for null.
int FadeFree(AudioFadePtr fade);

}  // namespace zerivo::nerbo
