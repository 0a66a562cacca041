#include "engine/audio/effects/ModulatedEcho.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace echo_detail {

constexpr const char* kSource = "effect";
constexpr float kModulatorGainDb = -33.957691f;

// Truncated float to 16 bits: below -32768 gives -32768, above 32767 gives 32767, NaN gives 0.
int16_t ToS16(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}

bool Modulated(const AU_echo_memory* e) {
    return e->depth_ms != 0.0f;
}

// The history length H before each block; -1 when the derived values are unusable.
int HistoryLength(const AU_echo_memory* e) {
    if (e->Echo_D < 1 || e->Echo_D >= MAXORDER_DELAY) return -1;
    if (!Modulated(e)) return e->Echo_D;
    const double depth = std::fabs(static_cast<double>(e->gen.amp));
    if (!std::isfinite(depth) || depth >= e->Echo_D) return -1;
    return static_cast<int>(e->Echo_D + depth);
}

}  // namespace echo_detail

AU_echo_memory* AU_echo_create() {
    auto e = std::make_unique<AU_echo_memory>();  // value-initialised: all zero
    return e.release();
}

void AU_echo_free(AU_echo_memory* e) {
    std::unique_ptr<AU_echo_memory> owned(e);
}

int AU_echo_clear(AU_echo_memory* e) {
    if (!e) {
        AEM_LOG(echo_detail::kSource, "AU_echo_clear: no record\n");
        return kAuEchoBadArgument;
    }
    std::memset(e->in, 0, sizeof e->in);
    std::memset(e->out, 0, sizeof e->out);
    std::memset(e->prevlen, 0, sizeof e->prevlen);
    gr_reset(&e->gen);
    return kAuEchoOk;
}

int AU_echo_cfg(AU_echo_memory* e) {
    if (!e) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: no record\n");
        return kAuEchoBadArgument;
    }
    const float values[] = {e->wet, e->fb, e->dry, e->delay_ms, e->depth_ms, e->lfo_hz};
    for (const float v : values) {
        if (!std::isfinite(v)) {
            AEM_LOG(echo_detail::kSource,
                    "AU_echo_cfg: non-finite value wet=%f fb=%f dry=%f delay_ms=%f depth_ms=%f "
                    "lfo_hz=%f\n",
                    static_cast<double>(e->wet), static_cast<double>(e->fb),
                    static_cast<double>(e->dry), static_cast<double>(e->delay_ms),
                    static_cast<double>(e->depth_ms), static_cast<double>(e->lfo_hz));
            return kAuEchoNotFinite;
        }
    }
    if ((e->channels != 1 && e->channels != 2) || e->samplerate <= 0) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: %d channels at %d Hz refused\n", e->channels,
                e->samplerate);
        return kAuEchoOutOfLimits;
    }
    const double echo_d = std::trunc(e->samplerate * static_cast<double>(e->delay_ms) / 1000.0);
    if (!(echo_d < MAXORDER_DELAY)) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: mEcho->Echo_D<MAXORDER_DELAY fails (%.0f)\n",
                echo_d);
        return kAuEchoOutOfLimits;
    }
    if (echo_d < 1.0) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: delay %f ms is below one sample\n",
                static_cast<double>(e->delay_ms));
        return kAuEchoOutOfLimits;
    }
    const float depth = static_cast<float>(e->samplerate) * e->depth_ms / 1000.0f;
    if (e->depth_ms < 0.0f || (e->depth_ms != 0.0f && !(depth < echo_d))) {
        AEM_LOG(echo_detail::kSource, "AU_echo_cfg: depth %f samples outside 0 .. delay %.0f\n",
                static_cast<double>(depth), echo_d);
        return kAuEchoOutOfLimits;
    }
    e->Echo_D = static_cast<int32_t>(echo_d);
    e->gen.mode = 8;
    e->gen.gain_db = echo_detail::kModulatorGainDb;
    e->gen.freq = e->lfo_hz;
    e->gen.param = 0.0f;
    e->gen.fs = e->samplerate;
    gr_cfg(&e->gen);
    e->gen.amp = depth;
    return kAuEchoOk;
}

int AU_echo_proc(AU_echo_memory* e, const int16_t* in, int n, int16_t* out) {
    if (!e || n < 0 || (n > 0 && (!in || !out))) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: bad arguments record=%p in=%p n=%d out=%p\n",
                static_cast<const void*>(e), static_cast<const void*>(in), n,
                static_cast<const void*>(out));
        return kAuEchoBadArgument;
    }
    const int ch = e->channels;
    if (ch != 1 && ch != 2) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: %d channels, 1 or 2 expected\n", ch);
        return kAuEchoOutOfLimits;
    }
    if (n % ch != 0 || n / ch > kAuEchoMaxBlock) {
        AEM_LOG(echo_detail::kSource,
                "AU_echo_proc: %d samples for %d channels, at most %d per channel\n", n, ch,
                kAuEchoMaxBlock);
        return kAuEchoBadArgument;
    }
    if (!std::isfinite(e->wet) || !std::isfinite(e->fb) || !std::isfinite(e->dry) ||
        !std::isfinite(e->depth_ms)) {
        AEM_LOG(echo_detail::kSource, "AU_echo_proc: non-finite wet=%f fb=%f dry=%f depth_ms=%f\n",
                static_cast<double>(e->wet), static_cast<double>(e->fb),
                static_cast<double>(e->dry), static_cast<double>(e->depth_ms));
        return kAuEchoNotFinite;
    }
    const int frames = n / ch;
    const int h = echo_detail::HistoryLength(e);
    bool fits = h >= 0 && h + frames <= kAuEchoHistory;
    for (int c = 0; c < ch && fits; ++c)
        fits = e->prevlen[c] >= 0 && e->prevlen[c] <= kAuEchoHistory - h;
    if (!fits) {
        AEM_LOG(echo_detail::kSource,
                "AU_echo_proc: history overflow: Echo_D %d, depth %f, block %d, previous %d, %d\n",
                e->Echo_D, static_cast<double>(e->gen.amp), frames, e->prevlen[0], e->prevlen[1]);
        return kAuEchoOutOfLimits;
    }

    const bool modulated = echo_detail::Modulated(e);
    int32_t d[kAuEchoMaxBlock];
    if (modulated) {
        gr_sinmono_f_proc(&e->gen, d, frames, static_cast<float>(e->Echo_D));
        for (int t = 0; t < frames; ++t) d[t] = std::clamp<int32_t>(d[t], 1, h);
    } else {
        std::fill(d, d + frames, e->Echo_D);
    }
    for (int c = 0; c < ch; ++c) {
        int16_t* xs = e->in[c];
        float* ys = e->out[c];
        std::memmove(xs, xs + e->prevlen[c], sizeof(int16_t) * h);
        std::memmove(ys, ys + e->prevlen[c], sizeof(float) * h);
        for (int t = 0; t < frames; ++t) xs[h + t] = in[t * ch + c];
        for (int t = 0; t < frames; ++t) {
            const int p = h + t;
            const int back = p - d[t];
            const float x = static_cast<float>(xs[p]);
            const float y = static_cast<float>(xs[back]) + e->fb * ys[back];
            ys[p] = y;
            out[t * ch + c] =
                echo_detail::ToS16(modulated ? x * e->dry + y * e->wet : x + y * e->wet);
        }
        e->prevlen[c] = frames;
    }
    return kAuEchoOk;
}

}  // namespace zanfo_aem
