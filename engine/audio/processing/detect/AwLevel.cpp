/*
 * Turns capture blocks into the share of recent blocks whose level lies moderately above the
 * tracked noise. awlevel_cfg hands the owner's settings to the level VAD and the filter,
 * awlevel_reset clears what has built up, and awlevel_proc weights, measures, flags and averages
 * one block. The flags slide by one slot per block, and the slot count follows from the block's
 * length, so the window is only meaningful while blocks keep one length.
 */
#include "engine/audio/processing/detect/AwLevel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/FilterDesign.h"

namespace zanfo_apm {

namespace awlevel_detail {

constexpr const char* kSource = "vadlevel";

// awlevel_proc relies on this check before n % channel, where a channel of 0 would divide by zero.
bool Configured(const AwLevel* aw) {
    return (aw->channel == 1 || aw->channel == 2) && aw->samplerate >= 8000 &&
           aw->samplerate <= 192000 && aw->windowms >= 1;
}

}  // namespace awlevel_detail

int32_t awlevel_reset(AwLevel* aw) {
    if (!aw) {
        APM_LOG(awlevel_detail::kSource, "awlevel_reset: no record\n");
        return -1;
    }
    aw->elapsedms = 0;
    aw->freeze = 0;
    aw->holdms = 0;
    levelvad_reset(&aw->lv);
    std::fill(std::begin(aw->flags), std::end(aw->flags), uint8_t{0});
    zanfo_aem::fliter_reset_d(&aw->flt);
    return 0;
}

int32_t awlevel_cfg(AwLevel* aw) {
    using namespace awlevel_detail;
    if (!aw || !Configured(aw)) {
        APM_LOG(kSource, "awlevel_cfg: refused channel=%d samplerate=%d windowms=%d\n",
                aw ? aw->channel : 0, aw ? aw->samplerate : 0, aw ? aw->windowms : 0);
        return -1;
    }
    aw->lv.channel = aw->channel;
    aw->lv.samplerate = aw->samplerate;
    levelvad_cfg(&aw->lv);
    aw->flt.channels = aw->channel;
    aw->flt.type = zanfo_aem::kFilterTypeIir;
    int32_t nb = 0;
    int32_t na = 0;
    aweight_design(aw->flt.b, aw->flt.a, &nb, &na, static_cast<double>(aw->samplerate));
    aw->flt.nb = static_cast<int16_t>(nb);
    aw->flt.na = static_cast<int16_t>(na);
    return 0;
}

float awlevel_proc(AwLevel* aw, const int16_t* pcm, int32_t n) {
    using namespace awlevel_detail;
    if (!aw || !pcm || n <= 0 || n > kAwMaxBlock || !Configured(aw) || n % aw->channel != 0) {
        APM_LOG(kSource, "awlevel_proc: refused aw=%p pcm=%p n=%d\n", static_cast<const void*>(aw),
                static_cast<const void*>(pcm), n);
        return -1.0f;
    }
    const int32_t ms =
        static_cast<int32_t>(std::trunc(static_cast<float>(n) / static_cast<float>(aw->channel) /
                                        static_cast<float>(aw->samplerate) * 1000.0f));
    if (ms < 1 || aw->windowms / ms > kAwFlags || aw->windowms / ms < 1) {
        APM_LOG(kSource, "awlevel_proc: refused blocks of %d ms for a window of %d ms\n", ms,
                aw->windowms);
        return -1.0f;
    }
    const int32_t blocks = aw->windowms / ms;
    int16_t weighted[kAwMaxBlock];
    if (aw->aweight == 1) {
        if (zanfo_aem::fliter_proc_d(&aw->flt, pcm, n, weighted) != zanfo_aem::kFilterOk) {
            APM_LOG(kSource, "awlevel_proc: the A-weighting refused the block\n");
            return -1.0f;
        }
        pcm = weighted;
    }
    // With 10 ms blocks the sum reaches 1000 on call 100, which is the first one measured; until
    // then d stays 0 and flags of 0 are stored. It stops growing there, so it cannot overflow.
    if (aw->elapsedms <= 999) aw->elapsedms += ms;

    float d = 0.0f;
    if (aw->elapsedms >= 1000) {
        levelvad_proc(&aw->lv, pcm, n);
        d = aw->lv.meandb - aw->lv.noisedb;
        if (d > 23.0f) aw->holdms = kAwHoldMs;
    }
    if (aw->holdms < 1) {
        const uint8_t flag = d > 9.0f && d < 14.0f ? 1 : 0;
        if (aw->freeze != 1) {
            std::copy(aw->flags + 1, aw->flags + blocks, aw->flags);
            aw->flags[blocks - 1] = flag;
        }
    }
    // Counted down after the test above, so a block that sets 2000 skips itself and, at 10 ms, the
    // next 199. The clamp keeps an idle hold from sinking ever lower.
    aw->holdms = std::max(aw->holdms, 0) - ms;
    int32_t sum = 0;
    for (int32_t i = 0; i < blocks; ++i) sum += aw->flags[i];
    return static_cast<float>(sum) / static_cast<float>(blocks);
}

}  // namespace zanfo_apm
