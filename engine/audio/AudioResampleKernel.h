#pragma once
// AudioResampleKernel: the resampler's per-sample loop. Each output is the four buffered samples
// from `base` on weighted by Q13 weights, summed in 32 bits, rounded (+4096, >> 13) and saturated
// to 16 bits. AudioResampleTaps uses SSE2 paired multiply-adds where available and gives the same
// samples as AudioResampleTapsPlain.
// Thread contract: pure functions; the caller owns the buffers.

#include <cstdint>

namespace zerivo::nerbo {

struct AudioResampleTap {
    int32_t base;  // buffer index of the first of the four taps
    int16_t w[4];  // Q13
};

void AudioResampleTapsPlain(const int16_t* buffer, const AudioResampleTap* taps, int count,
                            int16_t* out);
void AudioResampleTaps(const int16_t* buffer, const AudioResampleTap* taps, int count,
                       int16_t* out);

}  // namespace zerivo::nerbo
