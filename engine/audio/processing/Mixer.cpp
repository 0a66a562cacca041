/*
 * Mixes interleaved 16-bit inputs into one 16-bit output: it scales each input, sums in float and
 * runs each channel through its own limiter. Mixer holds the limiters, scratch buffers and gain
 * state, so calls on one record must not overlap. mixcreate allocates it, and mixinit must set the
 * channel count and thresholds before any processing. mixautogain measures the peak of a single
 * input, lowers a stored dB gain when the input stays loud, and passes that gain to mixproc.
 */
#include "engine/audio/processing/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/ChannelLayout.h"
#include "engine/audio/dsp/SignalRoutines.h"

#ifndef ZANFO_APM_VERSION
#define ZANFO_APM_VERSION "0.0.0"
#endif

namespace zanfo_apm {
namespace mixer_detail {

constexpr const char* kMixSource = "mix";

// The checks every processing call shares; logs the refusal of `function`.
bool Usable(const char* function, const Mixer* mixer, const void* out, int32_t samples) {
    // samples counts all channels together and must form whole frames: 481 samples on 2 channels
    // are refused, 0 passes. The null test comes first because the later ones read the record.
    if (!mixer || !out || samples < 0 || mixer->channels < 1 || samples % mixer->channels != 0) {
        APM_LOG(kMixSource, "%s: refused mixer=%p out=%p samples=%d channels=%d\n", function,
                static_cast<const void*>(mixer), out, samples, mixer ? mixer->channels : 0);
        return false;
    }
    return true;
}

// The factor of input k: 1 without gains, the gain itself, or 10^(dB/20) with the exponent in
// single and the power in double precision.
float InputFactor(const float* gains, int32_t gainsInDb, int32_t k) {
    if (!gains) {
        return 1.0f;
    }
    if (gainsInDb == 0) {
        return gains[k];
    }
    // For example, -20 dB gives exponent -1 and factor 0.1.
    const float exponent = gains[k] / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

}  // namespace mixer_detail

int32_t mixcreate(Mixer** mixer) {
    using namespace mixer_detail;
    if (!mixer) {
        APM_LOG(kMixSource, "mixcreate: no record slot\n");
        return -1;
    }
    *mixer = new (std::nothrow) Mixer{};
    // The nothrow form returns null instead of throwing, so on failure the caller's slot holds
    // null. On success the caller owns the record until mixfree.
    if (!*mixer) {
        APM_LOG(kMixSource, "mixcreate: out of memory\n");
        return -1;
    }
    APM_LOG(kMixSource, "mix Version: %s.\n", ZANFO_APM_VERSION);
    return 0;
}

int32_t mixfree(Mixer* mixer) {
    if (!mixer) {
        APM_LOG(mixer_detail::kMixSource, "mixfree: no record\n");
        return -1;
    }
    delete mixer;
    return 0;
}

int32_t mixinit(Mixer* mixer, int32_t channels, int32_t allowdelay, float level) {
    using namespace mixer_detail;
    const double threshold = static_cast<double>(level) * kMixFullScaleThreshold;
    // Written as !(x > 0) so that NaN is refused too; the finite test runs on the float that will
    // be stored. A refused call leaves the record unchanged.
    if (!mixer || channels < 1 || channels > MIX_MAXCHANNEL ||
        (allowdelay != 0 && allowdelay != 1) || !(threshold > 0.0) ||
        !std::isfinite(static_cast<float>(threshold))) {
        APM_LOG(kMixSource, "mixinit: refused mixer=%p channels=%d allowdelay=%d level=%f\n",
                static_cast<const void*>(mixer), channels, allowdelay, static_cast<double>(level));
        return -1;
    }
    for (Limiter& limiter : mixer->limiters) {
        limiter_cfg(&limiter);
        limiter.threshold = static_cast<float>(threshold);
        limiter.allowdelay = allowdelay;
    }
    mixer->gain = 0.0f;
    mixer->overCount = 0;
    // Cleared on each init, so mixsetholdframes has to be called afterwards to take effect.
    mixer->holdFrames = 0;
    mixer->started = 0;
    mixer->channels = channels;
    return 0;
}

void mixsetholdframes(Mixer* mixer, int32_t frames) {
    if (!mixer) {
        APM_LOG(mixer_detail::kMixSource, "mixsetholdframes: no record\n");
        return;
    }
    mixer->holdFrames = frames;
}

int32_t mixproc(Mixer* mixer, const int16_t* const* inputs, const float* gains, int32_t gainsInDb,
                int32_t inputCount, int32_t samples, int16_t* out) {
    using namespace mixer_detail;
    if (!Usable("mixproc", mixer, out, samples)) {
        return -1;
    }
    // An empty mix may pass a null list. The sign test comes first, since a negative count would
    // give all_of an invalid range.
    const bool inputsValid = inputCount >= 0 && (inputCount == 0 || inputs) &&
                             std::all_of(inputs, inputs + (inputs ? inputCount : 0),
                                         [](const int16_t* in) { return in != nullptr; });
    if (!inputsValid) {
        APM_LOG(kMixSource, "mixproc: refused inputs=%p inputCount=%d\n",
                static_cast<const void*>(inputs), inputCount);
        return -1;
    }
    const int32_t channels = mixer->channels;
    // Rounded down so that no frame straddles two blocks; 1000 scratch samples with 3 channels,
    // say, would give 999.
    const int32_t block = (kMixScratchSamples / channels) * channels;
    float* sum = mixer->sum;
    float* split[MIX_MAXCHANNEL] = {};
    int32_t engaged = 0;
    for (int32_t pos = 0; pos < samples; pos += block) {
        const int32_t n = std::min(block, samples - pos);
        const int32_t frames = n / channels;
        std::fill(sum, sum + n, 0.0f);
        for (int32_t k = 0; k < inputCount; ++k) {
            const float factor = InputFactor(gains, gainsInDb, k);
            const int16_t* in = inputs[k] + pos;
            for (int32_t i = 0; i < n; ++i) {
                sum[i] += static_cast<float>(in[i]) * factor;
            }
        }
        for (int32_t c = 0; c < channels; ++c) {
            // Planes lie back to back with this block's frame count as the stride: 480 samples on
            // 2 channels put the second at 240.
            split[c] = mixer->split + c * frames;
        }
        zanfo_aem::ChannelSplit_f(sum, n, split, channels);
        for (int32_t c = 0; c < channels; ++c) {
            engaged |= limiter_proc(&mixer->limiters[c], split[c], frames, split[c]);
        }
        zanfo_aem::ChannelMerge_f(sum, frames, split, channels);
        // Truncates toward zero and saturates, so a level above full scale clips.
        FloatToS16Sat(sum, n, out + pos);
    }
    return engaged != 0 ? 1 : 0;
}

float mixautogain(Mixer* mixer, const int16_t* pcm, int32_t samples, int16_t* out,
                  float startGain) {
    using namespace mixer_detail;
    if (!Usable("mixautogain", mixer, out, samples) || (!pcm && samples > 0)) {
        return mixer ? mixer->gain : 0.0f;
    }
    int32_t peak = 0;
    for (int32_t i = 0; i < samples; ++i) {
        peak = std::max(peak, std::abs(static_cast<int32_t>(pcm[i])));
    }
    const float scaled = static_cast<float>(peak) * 3.0517578e-5f;
    // The scale is about 1/32768, so a peak of 16384 gives about -6 dB. Silence or zero samples
    // give minus infinity, which ends a loud streak below.
    const float level = static_cast<float>(20.0 * std::log10(static_cast<double>(scaled)));
    if (mixer->started == 0) {
        mixer->started = 1;
        mixer->gain = startGain;
    }
    if (level + mixer->gain > -1.0f) {
        if (mixer->overCount < std::numeric_limits<int32_t>::max()) {
            mixer->overCount += 1;
        }
    } else {
        mixer->overCount = 0;
    }
    // holdFrames counts calls: with 2, the third loud call in a row lowers the gain by 3 dB, and
    // each further loud one lowers it again, with 0 dB as the floor.
    if (mixer->overCount > mixer->holdFrames) {
        mixer->gain = std::max(mixer->gain - 3.0f, 0.0f);
    }
    if (samples > 0) {
        // A gain lowered above already applies to this buffer; mixproc reads it as dB and its
        // limiters still act on the result.
        const float gain = mixer->gain;
        mixproc(mixer, &pcm, &gain, 1, 1, samples, out);
    }
    return mixer->gain;
}

}  // namespace zanfo_apm
