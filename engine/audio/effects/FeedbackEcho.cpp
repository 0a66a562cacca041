/*
 * Mixes each 16-bit sample with the output from D samples earlier, so every output is itself fed
 * back, scaled by g. One linear buffer holds both history and new output: a block is written from
 * a fixed index on, and the next block first slides the latest D outputs back in front of that
 * index. Init or cfg has to succeed before the first block, because a zero-filled record has delay
 * 0 and is refused.
 */
#include "engine/audio/effects/FeedbackEcho.h"

#include <cmath>
#include <cstring>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace delay_echo_detail {

constexpr const char* kSource = "delay_echo";
constexpr float kLimit = 32767.0f;

int16_t Clamp(float y) {
    if (y >= kLimit) return 32767;
    if (y <= -kLimit) return -32767;
    return static_cast<int16_t>(y);
}

// The zeroed record with these settings; the line is cleared only when a block has written it.
void Reset(delay_echo_memory* e, int samplerate, float feedback, int32_t delay) {
    if (e->used) std::memset(e->line, 0, sizeof e->line);
    e->samplerate = samplerate;
    e->feedback = feedback;
    e->delay = delay;
    e->last = 0;
    e->used = 0;
}

}  // namespace delay_echo_detail

int delay_echo_init(delay_echo_memory* e) {
    if (!e) {
        AEM_LOG(delay_echo_detail::kSource, "delay_echo_init: null record\n");
        return -1;
    }
    delay_echo_detail::Reset(e, 44100, 0.5f, 13231);
    return 0;
}

int delay_echo_cfg(delay_echo_memory* e, int samplerate, float seconds, float feedback) {
    using delay_echo_detail::kSource;
    const float samples = static_cast<float>(samplerate) * seconds;
    // The upper bound is the maximum plus one because the product is truncated further down:
    // 87176.5 becomes 87176 and still fits.
    if (!e || samplerate <= 0 || !std::isfinite(samples) || !std::isfinite(feedback) ||
        !(feedback > 0.0f) || samples < 1.0f || samples >= kDelayEchoMaxDelay + 1.0f) {
        AEM_LOG(kSource, "delay_echo_cfg: record %p, %d Hz, %f s, feedback %f refused\n",
                static_cast<const void*>(e), samplerate, static_cast<double>(seconds),
                static_cast<double>(feedback));
        return -1;
    }
    delay_echo_detail::Reset(e, samplerate, feedback, static_cast<int32_t>(samples));
    return 0;
}

int delay_echo_proc(delay_echo_memory* e, const int16_t* in, int n, int16_t* out, int* count) {
    using delay_echo_detail::Clamp;
    using delay_echo_detail::kSource;
    if (!e || !in || !out || !count || n < 0 || n > kDelayEchoMaxBlock || e->delay < 1 ||
        e->delay > kDelayEchoMaxDelay || e->last < 0 || e->last > kDelayEchoMaxBlock) {
        AEM_LOG(kSource, "delay_echo_proc: record %p, in %p, out %p, count %p, n %d refused\n",
                static_cast<const void*>(e), static_cast<const void*>(in),
                static_cast<const void*>(out), static_cast<const void*>(count), n);
        return -1;
    }
    e->used = 1;
    const int d = e->delay;
    int16_t* line = e->line;
    // The last D outputs move to end just before the write position.
    if (e->last > 0) {
        // With D = 3 and a previous block of 2, the samples at write - 1 to write + 1 go to write
        // - 3 to write - 1. The ranges overlap whenever that block was shorter than D, hence
        // memmove.
        std::memmove(line + kDelayEchoWrite - d, line + kDelayEchoWrite + e->last - d,
                     static_cast<size_t>(d) * sizeof(int16_t));
    }
    const float g = e->feedback;
    const float direct = 1.0f - g;
    for (int i = 0; i < n; ++i) {
        // When D is smaller than n, this reads outputs stored earlier in the same loop, so samples
        // must be computed strictly in order.
        const float y = direct * static_cast<float>(in[i]) +
                        g * static_cast<float>(line[kDelayEchoWrite + i - d]);
        const int16_t v = Clamp(y);
        line[kDelayEchoWrite + i] = v;
        out[i] = v;
    }
    e->last = n;
    *count = n;
    return 0;
}

void delay_echo_free(delay_echo_memory*) {}

}  // namespace zanfo_aem
