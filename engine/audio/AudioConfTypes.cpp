/*
 * Maps each of the twelve rate indexes to its sample rate, resampler modes and record size, and
 * each volume index to a gain, all by table lookup. A value outside the tables gets a fixed
 * fallback rather than an error code.
 */
#include "engine/audio/AudioConfTypes.h"

#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {

namespace {

// The position in this table is the rate index. The two mode tables below follow the same order,
// so an entry moved here must move there too.
constexpr uint32_t kRates[kAudioRateCount] = {8000,  11025, 12000, 16000, 22050, 24000,
                                              32000, 44100, 48000, 64000, 88200, 96000};
constexpr uint32_t kDecoderModes[kAudioRateCount] = {12, 14, 16, 18, 24, 20, 22, 11, 8, 26, 28, 30};
constexpr uint32_t kEncoderModes[kAudioRateCount] = {13, 15, 17, 19, 25, 21, 23, 11, 7, 27, 29, 31};
constexpr int32_t kInputGains[11] = {0, 128, 161, 203, 256, 322, 406, 512, 645, 813, 1024};
// With 1024 as unity, input index 10 leaves the level alone, while output reaches unity at index 5
// and doubles it at 10.
constexpr int32_t kOutputGains[11] = {0, 128, 215, 361, 606, 1024, 1167, 1330, 1517, 1729, 2048};

}  // namespace

uint32_t AudioConfIndexToRate(uint32_t index) {
    if (index >= kAudioRateCount) {
        AudioLog("[audio]:unknown sampleType is %d\n", static_cast<int>(index));
        return 44100;
    }
    return kRates[index];
}

uint32_t AudioConfRateToIndex(uint32_t rate) {
    for (uint32_t i = 0; i < kAudioRateCount; ++i)
        if (kRates[i] == rate) return i;
    AudioLog("[audio]:AddAudioFrameReq EER not support this sampleRate %d\n",
             static_cast<int>(rate));
    return 7;
}

uint32_t AudioDecoderResampleMode(uint32_t index) {
    return index < kAudioRateCount ? kDecoderModes[index] : 11;
}

uint32_t AudioEncoderResampleMode(uint32_t index) {
    return index < kAudioRateCount ? kEncoderModes[index] : 11;
}

uint32_t AudioMaxRecordSamples(uint32_t index) {
    // Adding 99 before the division rounds up: 22050 Hz gives 22149 / 100 = 221.
    return index < kAudioRateCount ? (kRates[index] + 99) / 100 : 0;
}

int32_t AudioInputVolumeGain(uint32_t index) {
    return kInputGains[index > 10 ? 10 : index];
}

int32_t AudioOutputVolumeGain(uint32_t index) {
    return kOutputGains[index > 10 ? 10 : index];
}

}  // namespace zerivo::nerbo
