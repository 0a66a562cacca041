/*
 * Resamples mono float blocks by a ratio, forming each output from four neighbouring inputs with
 * cubic weights. ai_mono_pcm_resample checks the call, has BuildTable renew the weights when block
 * length or ratio changes, and then applies them. The last two inputs stay in the state for the
 * next block, so one state serves one stream, with its blocks in order.
 */
#include "engine/audio/effects/EnvelopeResampler.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace envelope_resampler_detail {

constexpr const char* kSource = "voicechanger";

int32_t Q13(float weight) {
    // Fixed point with 13 fraction bits: 1.0 becomes 8192, which the final division in
    // ai_mono_pcm_resample takes out again.
    return static_cast<int32_t>(std::lround(weight * 8192.0f));
}

void BuildTable(ai_mono_pcm_resample_memory* s, int n, float ratio, int count) {
    for (int i = 0; i < count; ++i) {
        // At ratio 2, output 0 lies at p = 0.5, so f = 0.5, index is 1 and the weights are -768,
        // 4864, 4864, -768, adding up to 8192.
        const float p = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
        float floor_p = std::floor(p);
        // p lies in (-1, n - 1] by the count's bound; rounding cannot push it further.
        if (floor_p < -1.0f) floor_p = -1.0f;
        if (floor_p > static_cast<float>(n - 1)) floor_p = static_cast<float>(n - 1);
        const float f = p - floor_p;
        const float s1 = 1.0f + f;
        const float g = 1.0f - f;
        const float w0 = ((-0.75f * s1 + 3.75f) * s1 - 6.0f) * s1 + 3.0f;
        const float w1 = (1.25f * f - 2.25f) * f * f + 1.0f;
        const float w2 = (1.25f * g - 2.25f) * g * g + 1.0f;
        // Taken as the remainder so that the four weights sum to 1 before rounding and a constant
        // input keeps its level.
        const float w3 = 1.0f - w0 - w1 - w2;
        // samples[] holds x[-2] at 0: sample j - 1 sits at j + 1.
        s->index[i] = static_cast<int32_t>(floor_p) + 1;
        s->weight[i][0] = Q13(w0);
        s->weight[i][1] = Q13(w1);
        s->weight[i][2] = Q13(w2);
        s->weight[i][3] = Q13(w3);
    }
    s->built = 1;
    s->lastn = n;
    s->lastratio = ratio;
    s->outcount = count;
}

}  // namespace envelope_resampler_detail

ai_mono_pcm_resample_memory* ai_mono_pcm_resample_create() {
    auto state = std::make_unique<ai_mono_pcm_resample_memory>();
    return state.release();
}

void ai_mono_pcm_resample_free(ai_mono_pcm_resample_memory** state) {
    if (!state) return;
    // The record is deleted on return, after the caller's pointer is cleared; a second call with
    // the same variable finds null and deletes nothing.
    std::unique_ptr<ai_mono_pcm_resample_memory> owned(*state);
    *state = nullptr;
}

int ai_mono_pcm_resample(float* out, int* outcount, const float* in, int n,
                         ai_mono_pcm_resample_memory* state, float ratio) {
    using envelope_resampler_detail::kSource;
    if (!out || !outcount || !in || !state || n < 0 || n > kPcmResampleMaxInputs ||
        !std::isfinite(ratio) || !(ratio > 0.0f)) {
        AEM_LOG(kSource,
                "ai_mono_pcm_resample: refused out=%p count=%p in=%p state=%p n=%d ratio=%f\n",
                static_cast<void*>(out), static_cast<void*>(outcount), static_cast<const void*>(in),
                static_cast<void*>(state), n, static_cast<double>(ratio));
        return -1;
    }
    // trunc(n / ratio) in float, cut to the room before it becomes an integer.
    const float wanted = static_cast<float>(n) / ratio;
    // 480 inputs at ratio 1.5 give 320 outputs.
    const int count = wanted >= static_cast<float>(kPcmResampleMaxOutputs)
                          ? kPcmResampleMaxOutputs
                          : static_cast<int>(wanted);
    if (!state->built || state->lastn != n || state->lastratio != ratio)
        envelope_resampler_detail::BuildTable(state, n, ratio, count);

    float* x = state->samples;  // x[-2] at 0
    std::memmove(x + 2, in, static_cast<size_t>(n) * sizeof(float));
    // An output past the last input has index n, and its four taps reach x[n + 3]; these zeros
    // stand in for inputs that have not arrived yet.
    x[n + 2] = 0.0f;
    x[n + 3] = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float* s = x + state->index[i];
        const int32_t* w = state->weight[i];
        float sum = 0.0f;
        sum += static_cast<float>(w[0]) * s[0];
        sum += static_cast<float>(w[1]) * s[1];
        sum += static_cast<float>(w[2]) * s[2];
        sum += static_cast<float>(w[3]) * s[3];
        out[i] = sum / 8192.0f;
    }
    *outcount = count;
    // The last two inputs go in front of the next call's.
    if (n >= 2) {
        x[0] = x[n];
        x[1] = x[n + 1];
    } else if (n == 1) {
        // The older sample moves first, because the next line overwrites x[1] with the block's
        // single input.
        x[0] = x[1];
        x[1] = x[2];
    }
    return 0;
}

}  // namespace zanfo_aem
