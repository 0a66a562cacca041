#include "engine/audio/effects/Phaser.h"

#include <cmath>
#include <cstring>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

const float kPhaserBandGains[kEqBands] = {0.25f, 0.25f, 0.25f, 0.125f, 0.5f,
                                          0.5f,  1.0f,  0.5f,  1.0f,   1.0f};

namespace phaser_detail {

constexpr const char* kSource = "phaser";
constexpr int kEqRate = 44100;

int16_t ClampLine(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32767.0f) return -32767;
    return static_cast<int16_t>(v);
}

// The sweep depends only on the settings (it restarts with every block): made once per setting.
void MakeSweep(phaser_memory* p) {
    if (p->sweep_basic == p->basic && p->sweep_depth == p->depth && p->sweep_lfo == p->lfo) return;
    const float depth = static_cast<float>(p->depth);
    const float centre = static_cast<float>(p->basic + 1);
    const float step = 6.2831853f * p->lfo;
    for (int i = 0; i < kPhaserMaxBlock; ++i) {
        const float x = std::sin(static_cast<float>(i) * step) * depth + centre;
        const int k = static_cast<int>(std::floor(x));
        p->sweep_whole[i] = k;
        p->sweep_frac[i] = x - static_cast<float>(k);
    }
    p->sweep_basic = p->basic;
    p->sweep_depth = p->depth;
    p->sweep_lfo = p->lfo;
}

}  // namespace phaser_detail

int phaser_init(phaser_memory* p) {
    if (!p) {
        AEM_LOG(phaser_detail::kSource, "phaser_init: null record\n");
        return -2;
    }
    std::memset(p->line, 0, sizeof p->line);
    std::memset(p->coloured, 0, sizeof p->coloured);
    p->lastout = 0;
    p->basic = 573;
    p->depth = 0;
    p->lfo = 2.0f / 44100.0f;
    p->feedback = 0.8f;
    p->linelen = 575;
    p->sweep_basic = -1;
    if (eq_init(&p->eq, phaser_detail::kEqRate, kEqBands) != 0) return -3;
    eq_set_gains(&p->eq, kPhaserBandGains);
    return 0;
}

int phaser_cfg(phaser_memory* p, int samplerate, float delay_s, float depth_s, float lfo_hz,
               float feedback) {
    if (!p || p->eq.nbands != kEqBands || samplerate <= 0 || !std::isfinite(delay_s) ||
        !std::isfinite(depth_s) || !std::isfinite(lfo_hz) || !std::isfinite(feedback)) {
        AEM_LOG(phaser_detail::kSource, "phaser_cfg: refused p=%p samplerate=%d\n",
                static_cast<void*>(p), samplerate);
        return -2;
    }
    if (depth_s > delay_s) {
        AEM_LOG(phaser_detail::kSource, "delay greater than basic delay !!!");
        return -1;
    }
    const double basic = std::round(static_cast<double>(samplerate) * delay_s);
    const double depth = std::round(static_cast<double>(samplerate) * depth_s);
    const double linelen = basic + 2.0 * depth + 2.0;
    // The reads reach basic + depth + 2 samples back, all within the history before the block.
    if (depth < 0.0 || depth > basic || linelen > kPhaserWriteIndex) {
        AEM_LOG(phaser_detail::kSource,
                "phaser_cfg: delay %f s depth %f s at %d Hz do not fit the line\n",
                static_cast<double>(delay_s), static_cast<double>(depth_s), samplerate);
        return -2;
    }
    p->basic = static_cast<int32_t>(basic);
    p->depth = static_cast<int32_t>(depth);
    p->lfo = lfo_hz / static_cast<float>(samplerate);
    p->linelen = static_cast<int32_t>(linelen);
    p->feedback = feedback;
    eq_set_gains(&p->eq, kPhaserBandGains);
    return 0;
}

int phaser_proc(phaser_memory* p, const int16_t* in, int n, int16_t* out, int* count) {
    if (!p || n < 0 || n > kPhaserMaxBlock || (n > 0 && (!in || !out)) || p->depth < 0 ||
        p->depth > p->basic || p->linelen != p->basic + 2 * p->depth + 2 ||
        p->linelen > kPhaserWriteIndex || !std::isfinite(p->lfo) || !std::isfinite(p->feedback)) {
        AEM_LOG(phaser_detail::kSource, "phaser_proc: bad arguments p=%p n=%d\n",
                static_cast<void*>(p), n);
        if (count) *count = 0;
        return -2;
    }
    int m = 0;
    if (eq_proc(&p->eq, in, n, p->coloured, &m) != 0) {
        if (count) *count = 0;
        return -2;
    }
    constexpr int W = kPhaserWriteIndex;
    int16_t* line = p->line;
    if (p->depth == 0) {
        // No sweep: the read sits on whole samples, basic + 1 back.
        const int k = p->basic + 1;
        for (int i = 0; i < m; ++i) {
            out[i] = line[W + i - k];
            line[W + i] = phaser_detail::ClampLine(p->lastout * p->feedback + p->coloured[i]);
            p->lastout = out[i];
        }
    } else {
        phaser_detail::MakeSweep(p);
        for (int i = 0; i < m; ++i) {
            const int k = p->sweep_whole[i];
            const float r = p->sweep_frac[i];
            out[i] = static_cast<int16_t>((1.0f - r) * line[W + i - k] + r * line[W + i - k - 1]);
            line[W + i] = phaser_detail::ClampLine(p->lastout * p->feedback + p->coloured[i]);
            p->lastout = out[i];
        }
    }
    // The newest linelen samples move to end just before the write index for the next block.
    std::memmove(line + W - p->linelen, line + W + m - p->linelen,
                 sizeof(int16_t) * static_cast<size_t>(p->linelen));
    if (count) *count = m;
    return 0;
}

void phaser_free(phaser_memory* p) {
    if (p) eq_free(&p->eq);
}

}  // namespace zanfo_aem
