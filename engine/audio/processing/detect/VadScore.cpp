/*
 * Rates how loud the unvoiced stretches are relative to the speech level, as an average between 0
 * and 1 over a sliding window. vadscore_proc feeds each block to an owned VAD in mode 7, reads
 * back its reference and mean levels, and stores a graded value only when no voice is reported.
 * Long voiced runs feed back into the VAD by lowering its margin for the following blocks.
 * vadscore_init must come first, and vadscore_free releases the VAD but not the VadScore record.
 */
#include "engine/audio/processing/detect/VadScore.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ChannelLayout.h"

namespace zanfo_apm {

namespace vadscore_detail {

constexpr const char* kSource = "vad";
constexpr int32_t kMaxFrame = 960;  // 20 ms at 48 kHz

// `n` counts the samples of all channels: 1920 stereo samples at 48000 Hz give 960 per channel,
// hence 20 ms.
int32_t BlockMs(const VadScore* vs, int32_t n) {
    return static_cast<int32_t>(std::trunc(static_cast<float>(n) / static_cast<float>(vs->channel) /
                                           static_cast<float>(vs->samplerate) * 1000.0f));
}

}  // namespace vadscore_detail

int32_t vadscore_init(VadScore* vs, int32_t channel, int32_t samplerate, int32_t windowms) {
    using namespace vadscore_detail;
    if (!vs || (channel != 1 && channel != 2) || windowms < kVadFrameMs ||
        windowms / kVadFrameMs > kVadScoreHistory) {
        APM_LOG(kSource, "vadscore_init: refused channel=%d windowms=%d\n", channel, windowms);
        return -1;
    }
    VAD* vad = nullptr;
    if (vadcreate(&vad) != 0) return -1;
    if (vadinit(vad, 1, samplerate, 7, 1) != 0) {
        vadfree(vad);
        return -1;
    }
    // Stored only once the VAD is ready, so a failed init leaves the record untouched. The pointer
    // is overwritten, so a VAD held from an earlier init has to be released with vadscore_free
    // first.
    vs->vad = vad;
    vs->channel = channel;
    vs->samplerate = samplerate;
    vs->windowms = windowms;
    vs->freeze = 0;
    vs->voicedms = 0;
    vs->holdms = 0;
    std::fill(std::begin(vs->hist), std::end(vs->hist), 0.0f);
    vadsetmargin(vad, 12);
    return 0;
}

float vadscore_proc(VadScore* vs, const int16_t* pcm, int32_t n) {
    using namespace vadscore_detail;
    if (!vs || !vs->vad || !pcm || n <= 0 || vs->samplerate <= 0 ||
        (vs->channel != 1 && vs->channel != 2) || n / vs->channel > kMaxFrame ||
        n % vs->channel != 0) {
        APM_LOG(kSource, "vadscore_proc: refused vs=%p pcm=%p n=%d\n", static_cast<const void*>(vs),
                static_cast<const void*>(pcm), n);
        return -1.0f;
    }
    const int32_t ms = BlockMs(vs, n);
    if (ms < 1 || vs->windowms / ms > kVadScoreHistory || vs->windowms / ms < 1 ||
        n / vs->channel != vs->vad->samplerate * kVadFrameMs / 1000) {
        APM_LOG(kSource, "vadscore_proc: refused block of %d ms for a window of %d ms\n", ms,
                vs->windowms);
        return -1.0f;
    }
    int16_t mono[kMaxFrame];
    const int16_t* block = pcm;
    // The VAD accepts one channel only; `right` merely serves the split and is dropped.
    if (vs->channel == 2) {
        int16_t right[kMaxFrame];
        zanfo_aem::ChanelConvert(1, 2, n, pcm, nullptr, mono, right);
        block = mono;
    }

    int32_t margin = 9;
    // `voicedms` includes hangover frames. Once it exceeds 7000, each block uses margin 6 and sets
    // the hold to 7980 ms with 20 ms blocks; after the run ends, 399 more blocks keep margin 6
    // before it returns to 9.
    if (vs->voicedms <= 7000) {
        if (vs->holdms >= 1) {
            vs->holdms -= ms;
            margin = 6;
        }
    } else {
        vs->holdms = 8000 - ms;
        margin = 6;
    }
    vadsetmargin(vs->vad, margin);

    const int32_t r = vadproc(vs->vad, block, n / vs->channel);
    const float reference = vadgetrefdb(vs->vad);
    const float mean = vadgetmeandb(vs->vad);
    const int32_t windows = vs->windowms / ms;
    if (r != 0) {
        vs->voicedms += ms;
    } else {
        vs->voicedms = 0;
        // With a reference of -15 the steps lie at -34, -39 and -43, so a mean of -38 scores 0.7.
        const float value = mean > reference - 19.0f   ? 1.0f
                            : mean > reference - 24.0f ? 0.7f
                            : mean > reference - 28.0f ? 0.5f
                                                       : 0.0f;
        if (vs->freeze == 0) {
            // Shifts out the oldest value so the newest sits last. A non-zero `freeze` skips this,
            // while `voicedms` is still cleared.
            std::copy(vs->hist + 1, vs->hist + windows, vs->hist);
            vs->hist[windows - 1] = value;
        }
    }
    float sum = 0.0f;
    for (int32_t i = 0; i < windows; ++i) sum += vs->hist[i];
    // Slots not yet filled count as 0: in a 1000 ms window of 50 slots, ten unvoiced blocks of 1.0
    // give 0.2. Voiced blocks return the previous average unchanged.
    return sum / static_cast<float>(windows);
}

int32_t vadscore_free(VadScore* vs) {
    if (!vs) {
        APM_LOG(vadscore_detail::kSource, "vadscore_free: no record\n");
        return -1;
    }
    const int32_t result = vadfree(vs->vad);
    // Clearing the pointer makes vadscore_proc refuse the record and a second free return -1
    // instead of deleting twice.
    vs->vad = nullptr;
    return result;
}

}  // namespace zanfo_apm
