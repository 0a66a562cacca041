/*
 * Tracks a slowly rising, quickly falling noise floor in dB. Each block of samples goes through
 * the envelope, and its peak feeds a single update step that either lowers the level at once or
 * collects the peak towards a later rise. Level, count and history live in the caller's record and
 * carry over between calls. The owner sets the channel count, sample rate and history length, then
 * configures and resets the record before processing.
 */
#include "engine/audio/dsp/NoiseLevel.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace noiselevel_detail {

constexpr const char* kSource = "noiselevel";

}  // namespace noiselevel_detail

int32_t estnoise_db(int32_t /*frames*/, float* noisedb, int32_t* noisecount, float* noisehist,
                    int32_t noiseupthreshold, float peakdb, float boostnoiseThreshold,
                    float floordb) {
    using noiselevel_detail::kSource;
    if (!noisedb || !noisecount || !noisehist) {
        APM_LOG(kSource, "estnoise_db: bad arguments noisedb=%p noisecount=%p noisehist=%p\n",
                static_cast<void*>(noisedb), static_cast<void*>(noisecount),
                static_cast<void*>(noisehist));
        return 0;
    }
    APM_CHECK_OP(kSource, __LINE__, "boostnoiseThreshold > -60", boostnoiseThreshold, >, -60.0f);
    APM_CHECK_OP(kSource, __LINE__, "boostnoiseThreshold < -35", boostnoiseThreshold, <, -35.0f);
    APM_CHECK_OP(kSource, __LINE__, "noiseupthreshold >= 1", noiseupthreshold, >=, 1);
    APM_CHECK_OP(kSource, __LINE__, "noiseupthreshold <= 200", noiseupthreshold, <=,
                 NOISE_UP_THRESHOLD_MAX);
    APM_CHECK_OP(kSource, __LINE__, "noisecount >= 0", *noisecount, >=, 0);
    // The count indexes the history below, so this bound is what keeps the append inside the 200
    // entries.
    APM_CHECK_OP(kSource, __LINE__, "noisecount < 200", *noisecount, <, NOISE_UP_THRESHOLD_MAX);

    const float level = *noisedb;
    // A drop of more than 10 dB from a level under -40 is ignored, with the history kept: from
    // -50, a peak of -60 is taken but -61 returns 0.
    if (level > peakdb) {
        // Quieter than the floor: follow at once, by at most 10 dB a step below -40.
        if (level < -40.0f && double{level} - 10.0 > double{peakdb}) return 0;
        *noisedb = std::max(peakdb, floordb);
    } else {
        // With a threshold of -56 and a level of -50, a peak of -28 is skipped while -30 is still
        // collected.
        if (peakdb > -40.0f && peakdb > level + 21.0f && level > boostnoiseThreshold) return 0;
        noisehist[(*noisecount)++] = peakdb;
        if (*noisecount < noiseupthreshold) return 0;
        // Starting at 0 caps the result at 0 dB even if the collected peaks are all louder.
        float quietest = 0.0f;
        for (int32_t i = 0; i < noiseupthreshold; ++i) quietest = std::min(quietest, noisehist[i]);
        *noisedb = quietest - level > 7.0f ? level + 7.0f : quietest;
    }
    *noisecount = 0;
    // The count restarts after falls too, so peaks gathered against the old level never drive a
    // rise from the new one.
    return 1;
}

void GetNoiseLevel_cfg(Noiselevel* nl) {
    if (!nl) {
        APM_LOG(noiselevel_detail::kSource, "GetNoiseLevel_cfg: no record\n");
        return;
    }
    // The envelope keeps its own copies, so a change of channel or samplerate needs this call
    // again.
    nl->env.channel = nl->channel;
    nl->env.samplerate = nl->samplerate;
    nl->env.releasems = 300.0f;
    envelope_cfg(&nl->env);
    nl->boostnoiseThreshold = -56.0f;
}

void GetNoiseLevel_reset(Noiselevel* nl) {
    if (!nl) {
        APM_LOG(noiselevel_detail::kSource, "GetNoiseLevel_reset: no record\n");
        return;
    }
    // Starting at 0 lets the first quieter block set the level directly, since the 10 dB limit
    // applies only below -40.
    nl->noisedb = 0.0f;
    nl->noisecount = 0;
    std::memset(nl->noisehist, 0, sizeof(nl->noisehist));
    envelope_reset(&nl->env);
}

int32_t GetNoiseLevel_proc(Noiselevel* nl, const int16_t* pcm, int32_t n) {
    using noiselevel_detail::kSource;
    if (!nl || (n > 0 && !pcm)) {
        APM_LOG(kSource, "GetNoiseLevel_proc: bad arguments nl=%p pcm=%p n=%d\n",
                static_cast<void*>(nl), static_cast<const void*>(pcm), n);
        return 0;
    }
    APM_CHECK_OP(kSource, __LINE__, "channel >= 1", nl->channel, >=, 1);
    APM_CHECK_OP(kSource, __LINE__, "channel <= 2", nl->channel, <=, 2);
    APM_CHECK_OP(kSource, __LINE__, "noiseupthreshold <= 200", nl->noiseupthreshold, <=,
                 NOISE_UP_THRESHOLD_MAX);
    envelope_detail::check_block(kSource, __LINE__, &nl->env, n);
    // Without a frame there is no peak; a made-up one would pull the level down.
    if (n / nl->env.channel == 0) return 0;
    const auto stats = envelope_detail::envelope_block_stats(&nl->env, pcm, n);
    return estnoise_db(stats.frames, &nl->noisedb, &nl->noisecount, nl->noisehist,
                       nl->noiseupthreshold, std::max(-140.0f, stats.peak), nl->boostnoiseThreshold,
                       -80.0f);
}

}  // namespace zanfo_apm
