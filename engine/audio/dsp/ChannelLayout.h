#pragma once
// Moving 16-bit and float audio between interleaved and per-channel layouts. Interleaved means
// frame after frame, channel after channel inside a frame. No state, no allocation; a call whose
// limits are broken (a negative count, an odd count to split into two channels, fewer than one
// channel, a null pointer) writes nothing and logs one line.

#include <cstdint>

namespace zanfo_aem {

// nin < nout (1, 2): splits n interleaved stereo samples, out1 = left, out2 = right (n / 2 each);
// in2 is unused. Otherwise (2, 1): interleaves n samples per channel of in1 (left) and in2
// (right) into out1; out2 is unused.
void ChanelConvert(int nin, int nout, int n, const int16_t* in1, const int16_t* in2, int16_t* out1,
                   int16_t* out2);
void ChanelConvert_f(int nin, int nout, int n, const float* in1, const float* in2, float* out1,
                     float* out2);

// frames = total / ch; outs[c][f] = in[f * ch + c].
void ChannelSplit(const int16_t* in, int total, int16_t** outs, int ch);
// out[f * ch + c] = ins[c][f] for `frames` frames (the count is in frames here).
void ChannelMerge(int16_t* out, int frames, int16_t** ins, int ch);
// As ChannelSplit on floats; returns the frame count (0 when the limits are broken).
int ChannelSplit_f(const float* in, int total, float** outs, int ch);
void ChannelMerge_f(float* out, int frames, float** ins, int ch);

}  // namespace zanfo_aem
