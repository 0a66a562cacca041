#pragma once
// AudioMixKernels: the per-sample loops of the mixing tick. Plain functions over planar 10 ms
// frames, shared by the mixer and its tests.
// - VolumeRamp: per sample the gain moves one step (1/1024) toward the target and both halves are
//   scaled by it (Q10, saturated); the state ends at min(gain, 2048).
// - AntiClipMix: sums 2..3 sources per sample with a Q7 gain that drops at once to the largest
//   value keeping the sample in 16 bits and recovers by 3 per sample (state 1..128).
// - MeanMagnitude: integer mean of |sample| over `count` samples.
// - AddFrame / SubtractFrame / AntiClipSums: the same anti-clipped sum for any number of sources,
//   summed once into 32-bit lanes (every source of the tick) and taken apart per output.
// Each loop has a plain form (…Plain) and the form the mixer uses, which takes SSE2 vector paths
// where available and gives the same samples and state.
// Thread contract: pure functions; the caller owns the buffers.

#include <cstdint>

namespace zerivo::nerbo {

void VolumeRamp(int16_t* planar, int perChannel, uint32_t* gain, int32_t target);
// out[i] = anti-clipped sum of sources[0..count)[i], i < n. Answers false (output untouched,
// logged) when *decay is out of 1..128.
bool AntiClipMix(const int16_t* const* sources, int count, int n, int16_t* out, uint32_t* decay);
uint32_t MeanMagnitude(const int16_t* samples, int count);
// sums[i] += frame[i] and sums[i] -= frame[i], i < n.
void AddFrame(int32_t* sums, const int16_t* frame, int n);
void SubtractFrame(int32_t* sums, const int16_t* frame, int n);
// AntiClipMix over sums already taken (|sum| up to 101 full-scale sources); same samples and
// state as AntiClipMix over the sources themselves.
bool AntiClipSums(const int32_t* sums, int n, int16_t* out, uint32_t* decay);

void VolumeRampPlain(int16_t* planar, int perChannel, uint32_t* gain, int32_t target);
bool AntiClipMixPlain(const int16_t* const* sources, int count, int n, int16_t* out,
                      uint32_t* decay);
uint32_t MeanMagnitudePlain(const int16_t* samples, int count);
bool AntiClipSumsPlain(const int32_t* sums, int n, int16_t* out, uint32_t* decay);

}  // namespace zerivo::nerbo
