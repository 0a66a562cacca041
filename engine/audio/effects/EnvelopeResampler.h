#pragma once
// Cubic-convolution resampling of a float curve (the voice changer's spectral envelope) by Keys'
// kernel with a = -0.75, in 13-bit fixed-point weights. A call with n inputs and a ratio gives
// trunc(n / ratio) outputs, cut to the state's room of 1024; output i sits at input position
// p = (i + 0.5) ratio - 0.5 and is the sum of the weights of samples floor(p) - 1 .. floor(p) + 2,
// each weight rounded to weight x 8192, divided by 8192. The last two inputs of a call stand in
// front of the next call's inputs (x[-2], x[-1]); positions past the last input read 0. The weight
// table is rebuilt only when n or the ratio changes. Messages go through AEM_LOG (source
// "voicechanger").
// Ownership: ai_mono_pcm_resample_create hands out a zero-filled heap state that
// ai_mono_pcm_resample_free releases (clearing the owner's pointer); C++ callers may hold it in a
// PcmResamplePtr. Thread contract: one owner, one thread at a time per state. Only create
// allocates.

#include <cstdint>
#include <memory>

namespace zanfo_aem {

constexpr int kPcmResampleMaxInputs = 2048;
constexpr int kPcmResampleMaxOutputs = 1024;

struct ai_mono_pcm_resample_memory {
    int32_t built;     // 0 until the first table
    int32_t lastn;     // n of the table
    float lastratio;   // ratio of the table
    int32_t outcount;  // outputs of the table
    // x[-2], x[-1], the inputs, then two zeros past the last input.
    float samples[2 + kPcmResampleMaxInputs + 2];
    int32_t index[kPcmResampleMaxOutputs];      // floor(p) + 2: the first of the four samples
    int32_t weight[kPcmResampleMaxOutputs][4];  // Q13 weights of samples j - 1 .. j + 2
};

// A zero-filled state, or null (logged) when memory is short.
ai_mono_pcm_resample_memory* ai_mono_pcm_resample_create();
// Frees *state and sets it to null; null pointers are ignored.
void ai_mono_pcm_resample_free(ai_mono_pcm_resample_memory** state);

// Resamples n (0 .. 2048) inputs by `ratio` (input step per output; finite, > 0) into out, which
// has room for min(trunc(n / ratio), 1024) values; *outcount receives that count. in and out may
// overlap. 0, or -1 (logged; nothing changed, *outcount untouched) for null pointers, n off its
// range or a ratio that is not finite and positive.
int ai_mono_pcm_resample(float* out, int* outcount, const float* in, int n,
                         ai_mono_pcm_resample_memory* state, float ratio);

struct PcmResampleDeleter {
    void operator()(ai_mono_pcm_resample_memory* state) const { ai_mono_pcm_resample_free(&state); }
};
using PcmResamplePtr = std::unique_ptr<ai_mono_pcm_resample_memory, PcmResampleDeleter>;

}  // namespace zanfo_aem
