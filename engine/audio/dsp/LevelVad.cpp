#include "engine/audio/dsp/LevelVad.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace vadlevel_detail {

constexpr const char* kSource = "vadlevel";
constexpr int32_t kHangover = 11;

// The envelope statistics of one block after the noise estimator has seen its peak.
struct Block {
    float m1;  // mean envelope of the first half
    float m2;  // mean envelope of the second half
    int32_t frames;
};

bool Usable(const char* name, const LevelVad* vad, const int16_t* pcm, int32_t n) {
    if (vad && (n <= 0 || pcm)) return true;
    APM_LOG(kSource, "%s: bad arguments vad=%p pcm=%p n=%d\n", name, static_cast<const void*>(vad),
            static_cast<const void*>(pcm), n);
    return false;
}

void CheckChannels(int line, const LevelVad* vad, int32_t n) {
    APM_CHECK_OP(kSource, line, "channel >= 1", vad->channel, >=, 1);
    APM_CHECK_OP(kSource, line, "channel <= 2", vad->channel, <=, 2);
    envelope_detail::check_block(kSource, line, &vad->env, n);
}

// Envelope, block means and the noise update. Returns a block of 0 frames (and touches nothing)
// when the samples hold no whole frame.
Block Measure(LevelVad* vad, const int16_t* pcm, int32_t n, float floordb) {
    if (n / vad->env.channel == 0) return Block{0.0f, 0.0f, 0};
    const auto stats = envelope_detail::envelope_block_stats(&vad->env, pcm, n);
    const float frames = static_cast<float>(stats.frames);
    Block block{2.0f * stats.first_half / frames, 2.0f * stats.second_half / frames, stats.frames};
    vad->meandb = (block.m1 + block.m2) * 0.5f;
    estnoise_db(stats.frames, &vad->noisedb, &vad->noisecount, vad->noisehist,
                vad->noiseupthreshold, std::max(-140.0f, stats.peak), vad->boostdb, floordb);
    return block;
}

// The threshold before the floor: above the noise level, higher in silence and for a falling
// level in quiet surroundings; lowered for a rising level.
float Threshold(const LevelVad* vad, const Block& block) {
    const float noise = vad->noisedb;
    float t = vad->vadstate == 1 ? noise + 1.672f : (noise + 8.7f) - 0.35f;
    if (noise < -42.0f) t += block.m1 >= block.m2 ? 0.9f : 0.7f;
    return block.m1 < block.m2 ? t - 0.37f : t;
}

// The hangover test of a quiet block: the threshold shrinks from t3 towards -54 dB as the
// remaining hangover h runs out over `length` blocks.
int32_t Hangover(LevelVad* vad, const Block& block, float t3, int32_t length) {
    vad->vadstate = 0;
    if (vad->hangover < 1) return 0;
    if (--vad->hangover == 0) return 0;
    const float h = static_cast<float>(vad->hangover);
    double t4 = t3 + h * (-54.0f - t3) / static_cast<float>(length);
    if (block.m1 < block.m2) t4 -= 0.17;
    if (double{block.m1} + 0.35 < double{block.m2}) t4 -= 0.67;
    const double mean = vad->meandb;
    return t4 < mean && double{vad->noisedb} - 1.0 < mean ? 1 : 0;
}

int32_t Decide(LevelVad* vad, int32_t decision) {
    vad->lastdecision = decision;
    return decision;
}

void Configure(LevelVad* vad, float boostdb, const char* name) {
    if (!vad) {
        APM_LOG(kSource, "%s: no record\n", name);
        return;
    }
    Noiselevel& noise = *vad;
    noise.channel = vad->channel;
    noise.samplerate = vad->samplerate;
    noise.noiseupthreshold = 100;
    vad->boostdb = boostdb;
    GetNoiseLevel_cfg(vad);
}

}  // namespace vadlevel_detail

void levelvad_cfg(LevelVad* vad) {
    vadlevel_detail::Configure(vad, -56.0f, "levelvad_cfg");
}

void levelvad_cfg_ns(LevelVad* vad) {
    vadlevel_detail::Configure(vad, -36.0f, "levelvad_cfg_ns");
}

void levelvad_reset(LevelVad* vad) {
    if (!vad) {
        APM_LOG(vadlevel_detail::kSource, "levelvad_reset: no record\n");
        return;
    }
    GetNoiseLevel_reset(vad);
    vad->vadstate = 1;
    vad->meandb = -95.0f;
    vad->hangover = vadlevel_detail::kHangover;
    vad->minnoisedb = 0.0f;
    vad->gainms = 0;
    vad->gain = 1.0f;
    vad->margindb = 14.0f;
    vad->floordb = -50.0f;
    vad->lastdecision = 1;
}

int32_t levelvad_proc(LevelVad* vad, const int16_t* pcm, int32_t n) {
    if (!vadlevel_detail::Usable("levelvad_proc", vad, pcm, n)) return 0;
    vadlevel_detail::CheckChannels(__LINE__, vad, n);
    const vadlevel_detail::Block block = vadlevel_detail::Measure(vad, pcm, n, -80.0f);
    if (block.frames == 0) return vad->lastdecision;

    const float t2 = vadlevel_detail::Threshold(vad, block);
    const float t3 = std::min(std::max(t2, vad->floordb), -15.0f);
    if (vad->meandb >= -22.0f || t3 < vad->meandb) {
        vad->vadstate = 1;
        vad->hangover = vadlevel_detail::kHangover;
        return vadlevel_detail::Decide(vad, 1);
    }
    return vadlevel_detail::Decide(
        vad, vadlevel_detail::Hangover(vad, block, t3, vadlevel_detail::kHangover));
}

int32_t levelvad_proc2(LevelVad* vad, const int16_t* pcm, int32_t n, float refdb, float force) {
    if (!vadlevel_detail::Usable("levelvad_proc2", vad, pcm, n)) return 0;
    vadlevel_detail::CheckChannels(__LINE__, vad, n);
    APM_CHECK_OP(vadlevel_detail::kSource, __LINE__, "samplerate >= 1", vad->samplerate, >=, 1);
    const vadlevel_detail::Block block = vadlevel_detail::Measure(vad, pcm, n, -67.0f);
    if (block.frames == 0) return vad->lastdecision;

    const int64_t block_ms = int64_t{block.frames} * 1000 / vad->samplerate;
    const int32_t hmax = block_ms >= 11 ? 100 : 200;
    const float t3 = std::min(std::max(vadlevel_detail::Threshold(vad, block), -50.0f), -15.0f);
    const bool loud = t3 < vad->meandb && !(refdb - vad->margindb > vad->meandb);
    if (loud && (vad->hangover > hmax / 2 || force != 0.0f || vad->vadstate == 1)) {
        vad->vadstate = 1;
        vad->hangover = hmax;
        return vadlevel_detail::Decide(vad, 1);
    }
    // A quiet block, or a loud one in silence with a short hangover left and no force.
    return vadlevel_detail::Decide(vad, vadlevel_detail::Hangover(vad, block, t3, hmax));
}

int32_t levelvad_gainproc(LevelVad* vad, const int16_t* in, int32_t n, int16_t* out, int32_t bypass,
                          float maxdb) {
    if (!vadlevel_detail::Usable("levelvad_gainproc", vad, in, n)) return 0;
    if (n > 0 && !out) {
        APM_LOG(vadlevel_detail::kSource, "levelvad_gainproc: no output for n=%d\n", n);
        return 0;
    }
    vadlevel_detail::CheckChannels(__LINE__, vad, n);
    APM_CHECK_OP(vadlevel_detail::kSource, __LINE__, "samplerate >= 1", vad->samplerate, >=, 1);
    auto apply = [in, n, out](float g) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(in[i]) * g));
    };
    if (n / vad->channel == 0) {
        apply(vad->gain);  // the samples of a partial frame keep the last gain; no state moves
        return vad->lastdecision;
    }
    const int32_t decision = levelvad_proc(vad, in, n);
    float g = 1.0f;
    if (vad->gainms >= 201) {
        vad->minnoisedb = std::min(vad->minnoisedb, vad->noisedb);
        const float rise = vad->noisedb - vad->minnoisedb;
        // A negative maxdb would amplify and clip: the attenuation stays at or above 0 dB.
        if (rise > 0.0f)
            g = static_cast<float>(std::pow(10.0, -std::max(0.0f, std::min(maxdb, rise)) / 20.0));
    }
    if (bypass == 1) g = 1.0f;
    apply(g);
    vad->gain = g;
    if (vad->gainms < 1000)
        vad->gainms +=
            static_cast<int32_t>(int64_t{n} * 1000 / (int64_t{vad->channel} * vad->samplerate));
    return decision;
}

}  // namespace zanfo_apm
