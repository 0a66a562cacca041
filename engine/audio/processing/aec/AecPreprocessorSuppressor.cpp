// The preprocessor suppressor (nlpmode 0, 3, 5, 6): the speex preprocessor, with the canceller
// attached, suppresses the residual echo in the 16-bit linear output; the high bands take the
// mean of its upper gains, cubed when small, and are silenced in device mode 2.
#include <algorithm>
#include <cmath>

#include "engine/audio/processing/aec/AecSuppressors.h"

namespace zanfo_apm {

float aec_high_band_gain(float upper_mean, int32_t audio_device_mode) {
    if (audio_device_mode == 2) return 0.0f;
    if (upper_mean < 0.3f)
        return static_cast<float>(std::pow(static_cast<double>(upper_mean), 3.0));
    return upper_mean;
}

void aec_suppress_preprocessor(AecCore* core, const AecSuppressorInput& in,
                               float out[][kAecBlockLength]) {
    float R[kAecFftLength];
    aec_get_echo_blocks(core->speex_echo.get(), R, nullptr);
    aec_far_hold_detect(core, in.far, R);  // for the smoother, the budget and the hold only

    int16_t block[kAecBlockLength];
    FloatToS16Sat(in.linear, kAecBlockLength, block);
    speex_preprocess_run(core->speex_preprocess.get(), block);
    for (int32_t k = 0; k < kAecBlockLength; ++k) out[0][k] = block[k];

    float* gains = nullptr;
    speex_preprocess_ctl(core->speex_preprocess.get(), kPreprocessGetGains, &gains);
    float low = 0.0f;
    float high = 0.0f;
    if (gains) {
        for (int32_t k = 0; k < 64; ++k) low += gains[k];
        for (int32_t k = 64; k < 128; ++k) high += gains[k];
    }
    core->low_band_gain_mean = low / 64.0f;
    if (core->num_bands < 2) return;
    const float gh = aec_high_band_gain(high / 64.0f, core->audio_device_mode);
    for (uint32_t b = 1; b < core->num_bands; ++b) {
        for (int32_t k = 0; k < kAecBlockLength; ++k) {
            out[b][k] = std::min(32767.0f, std::max(-32768.0f, core->previous_near[b][k] * gh));
        }
    }
}

}  // namespace zanfo_apm
