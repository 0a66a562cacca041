#pragma once
// AudioResampleKernel: the resampler's per-sample loop. Each output is `taps` (a multiple of 4)
// input samples from its start weighted by Q14 weights, summed in 32 bits, rounded (+8192, >> 14)
// and saturated to 16 bits. AudioResampleDot and AudioResampleDot4 (four outputs at once, each
// from its own samples and weights) use SSE2 paired multiply-adds where available and give the
// same samples as AudioResampleDotPlain; AudioResampleDot4 takes AVX2 (16 taps a step) when the
// processor has it.
// Thread contract: pure functions; the caller owns the buffers.

#include <cstdint>

namespace zerivo::nerbo {

int16_t AudioResampleDotPlain(const int16_t* samples, const int16_t* weights, int taps);
int16_t AudioResampleDot(const int16_t* samples, const int16_t* weights, int taps);
void AudioResampleDot4(const int16_t* const samples[4], const int16_t* const weights[4], int taps,
                       int16_t out[4]);

}  // namespace zerivo::nerbo
