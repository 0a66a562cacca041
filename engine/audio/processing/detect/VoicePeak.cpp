/*
 * Estimates how loud the peaks of speech are from a histogram of smoothed block levels.
 * VW_Peak_envelope_init comes first, since it copies the owner's configuration and sets up the
 * three processors kept in the record. A block then passes the optional DC remover and the level
 * VAD, and a speech block goes on through the envelope and a short moving average into one bin.
 * VW_Peak_envelope_get reads the bins from loud to quiet and changes nothing, so it can be called
 * between blocks.
 */
#include "engine/audio/processing/detect/VoicePeak.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace soundlevel_detail {

constexpr const char* kSource = "soundlevel";

bool ValidRate(int32_t rate) {
    return rate >= 8000 && rate < 192000;
}

}  // namespace soundlevel_detail

int32_t VW_Peak_envelope_reset(VWLevel* vw) {
    using namespace soundlevel_detail;
    if (!vw || vw->WindowLen < 1 || vw->WindowLen >= VWWINDOWLEN || vw->samplerate < 1 ||
        vw->samplerate >= 192000) {
        APM_LOG(kSource, "VW_Peak_envelope_reset: refused WindowLen=%d samplerate=%d\n",
                vw ? vw->WindowLen : 0, vw ? vw->samplerate : 0);
        return -1;
    }
    vw->count = 0;
    // The envelope sum of one silent block: at 16 kHz, 320 frames times -150 dB give -48000. The
    // sum below has to match the ring slots in use, because VW_Peak_envelope_proc only ever adds
    // differences to it.
    const float r = static_cast<float>(vw->samplerate) * 0.02f * -150.0f;
    std::fill(std::begin(vw->ring), std::end(vw->ring), r);
    vw->sum = static_cast<float>(vw->WindowLen) * r;
    vw->ringpos = 0;
    std::fill(std::begin(vw->binmean), std::end(vw->binmean), 0.0f);
    std::fill(std::begin(vw->bincount), std::end(vw->bincount), 0);
    return 0;
}

int32_t VW_Peak_envelope_init(VWLevel* vw) {
    using namespace soundlevel_detail;
    if (!vw || (vw->cfgchannel != 1 && vw->cfgchannel != 2) || !ValidRate(vw->cfgsamplerate)) {
        APM_LOG(kSource, "VW_Peak_envelope_init: refused channel=%d samplerate=%d\n",
                vw ? vw->cfgchannel : 0, vw ? vw->cfgsamplerate : 0);
        return -1;
    }
    vw->channel = vw->cfgchannel;
    vw->samplerate = vw->cfgsamplerate;
    vw->WindowLen = 3;
    // The reset reads samplerate and WindowLen, so both are set before it; the values set here lie
    // inside its limits, so it cannot refuse.
    VW_Peak_envelope_reset(vw);
    envelope_reset(&vw->env);
    vw->env.channel = vw->cfgchannel;
    vw->env.samplerate = vw->cfgsamplerate;
    vw->env.releasems = 100.0f;
    envelope_cfg(&vw->env);
    vw->lv.channel = vw->cfgchannel;
    vw->lv.samplerate = vw->cfgsamplerate;
    levelvad_cfg(&vw->lv);
    levelvad_reset(&vw->lv);
    vw->dc.channel = vw->cfgchannel;
    vw->dc.samplerate = vw->cfgsamplerate;
    rmdc_cfg(&vw->dc);
    rmdc_reset(&vw->dc);
    return 0;
}

int32_t VW_Peak_envelope_proc(VWLevel* vw, const int16_t* pcm, int32_t n) {
    using namespace soundlevel_detail;
    if (!vw || (!pcm && n > 0) || n < 0 || (vw->cfgchannel != 1 && vw->cfgchannel != 2) ||
        vw->WindowLen < 1 || vw->WindowLen >= VWWINDOWLEN ||
        (vw->removedc == 1 && n > kVwMaxBlock)) {
        APM_LOG(kSource, "VW_Peak_envelope_proc: refused vw=%p pcm=%p n=%d\n",
                static_cast<const void*>(vw), static_cast<const void*>(pcm), n);
        return -1;
    }
    const int32_t frames = n / vw->cfgchannel;
    if (frames == 0) return 0;
    int16_t cleaned[kVwMaxBlock];
    if (vw->removedc == 1) {
        rmdc_proc(&vw->dc, pcm, n, cleaned);
        pcm = cleaned;
    }
    levelvad_proc(&vw->lv, pcm, n);
    // Other blocks leave before the envelope runs, so pauses neither pull the average down nor
    // enter the histogram.
    if (vw->lv.vadstate != 1) return 0;

    const auto stats = envelope_detail::envelope_block_stats(&vw->env, pcm, n);
    const float s = stats.first_half + stats.second_half;
    vw->count += 1;
    vw->sum += s - vw->ring[vw->ringpos];
    vw->ring[vw->ringpos] = s;
    vw->ringpos = (vw->ringpos + 1) % vw->WindowLen;
    // With a window of 3, a first speech block at -20 dB averages (-20 - 150 - 150) / 3, about
    // -107, and lands in bin 39; a third such block gives -20 and bin 20. Levels above 0 dB go to
    // bin 0.
    const float m = std::max(
        vw->sum / static_cast<float>(vw->WindowLen * static_cast<int32_t>(frames)), -150.0f);
    const int32_t bin = std::min(std::max(-static_cast<int32_t>(std::trunc(m)), 0), kVwBins - 1);
    const int32_t c = vw->bincount[bin];
    vw->binmean[bin] = (m + vw->binmean[bin] * static_cast<float>(c)) / static_cast<float>(c + 1);
    vw->bincount[bin] = c + 1;
    return 0;
}

float VW_Peak_envelope_get(const VWLevel* vw) {
    if (!vw || vw->count <= 0) return kVwNoEstimate;
    const float count = static_cast<float>(vw->count);
    auto share = [&](int32_t i) -> double { return static_cast<float>(vw->bincount[i]) / count; };
    for (int32_t i = 0; i < kVwBins - 1; ++i) {
        const double f = share(i);
        const double next = share(i + 1);
        // Takes a bin above 1.5 %, or one above 0.78 % that the next bin backs up. Of 1000 blocks,
        // 10 in this bin and 7 in the next qualify (-0.003 > -0.004); 10 and 5 do not.
        if (!(f > 0.015 || (f > 0.0078 && (next - f > -0.004 || next > 0.01)))) continue;
        if (i == 0) return vw->binmean[0];
        float weighted = 0.0f;
        float blocks = 0.0f;
        // Louder bins that were too thin to qualify still count in the mean. The divisor cannot be
        // zero, since bin i holds blocks.
        for (int32_t j = 0; j <= i; ++j) {
            weighted += static_cast<float>(vw->bincount[j]) * vw->binmean[j];
            blocks += static_cast<float>(vw->bincount[j]);
        }
        return weighted / blocks;
    }
    return vw->bincount[kVwBins - 1] > 0 ? vw->binmean[kVwBins - 1] : kVwNoBin;
}

}  // namespace zanfo_apm
