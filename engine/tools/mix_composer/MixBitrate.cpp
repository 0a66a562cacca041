/*
 * Derives the video encoder's bit rate and feature bits from the mix's settings.
 */
#include "engine/tools/mix_composer/MixBitrate.h"

#include "engine/core/log/UmbLog.h"
#include "engine/media/encode/BitrateByQuality.h"
#include "engine/tools/mix_composer/MixServiceLog.h"

namespace zerivo::nerbo {

int32_t MixBitrateKbps(int32_t bitrate, int32_t quality, int32_t width, int32_t height) {
    // 2500000 gives 2500 and 1500 gives 1, while 999 or 0 falls through to the rate by quality.
    if (bitrate > 999 || bitrate < -999) return bitrate / 1000;
    const int32_t kbps = CalcBitrateByQuality(quality, width, height);
    UMB_LOGD(kMixServiceTag, "choose bps %d", kbps);
    return kbps;
}

uint32_t MixEncoderFeature(int32_t quality) {
    return quality != 0 ? 0x1010u : 0x10u;
}

}  // namespace zerivo::nerbo
