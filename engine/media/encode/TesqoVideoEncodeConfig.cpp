/*
 * Turns the facade's video encode configuration into what the encoder and the logs need. ToString
 * and Print give its text form, while NormalizeEncoderFeature, KeyFrameIntervalSeconds and
 * CodecTypeFor derive single values. BuildCodecSettings combines the last two with fixed encoder
 * choices, and BuildEncoderInfo carries the same codec type to the factory. No state is kept
 * between calls.
 */
#include "engine/media/encode/TesqoVideoEncodeConfig.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kVideoEncodeConfigTag = "VideoEncodeConfig";
}  // namespace

std::string TesqoVideoEncodeConfig::ToString(const std::string& pairSep,
                                             const std::string& keyValueSep) const {
    // The order here is the order in the text, and the key strings are part of that format.
    const std::pair<const char*, uint32_t> fields[] = {
        {"mDstWidth", mDstWidth},
        {"mDstHeight", mDstHeight},
        {"mAvgBitRate", mAvgBitRate},
        {"mMaxBitRate", mMaxBitRate},
        {"mFps", mFps},
        {"mGopSize", mGopSize},
        {"mThreads", mThreads},
        {"mEncoderFeature", mEncoderFeature},
        {"mVideoFormat", mVideoFormat},
        {"mStreamType", mStreamType},
        {"mCodec", mCodec},
        {"mCrf", mCrf},
        {"mColorSpace", mColorSpace},
        {"mColorRange", mColorRange},
        {"mStrategyType", mStrategyType},
    };
    std::string text;
    // A separator goes before every pair but the first, so the text never starts or ends with one:
    // "mDstWidth=720&mDstHeight=1280&...".
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) text += pairSep;
        first = false;
        text += key;
        text += keyValueSep;
        text += std::to_string(value);
    }
    return text;
}

void TesqoVideoEncodeConfig::Print() const {
    UMB_LOGI(kVideoEncodeConfigTag, "VideoEncodeConfig:%s", ToString("&", "=").c_str());
}

uint32_t NormalizeEncoderFeature(uint32_t feature) {
    UMB_LOGI(kVideoEncodeConfigTag, "set encoder feature %d", static_cast<int32_t>(feature));
    const bool groupA = (feature & (0x1u | 0x10u)) != 0;
    const bool groupB = (feature & (0x100u | 0x1000u | 0x10000u)) != 0;
    // Both groups present: the word stays as it is, so normalising twice gives the same result as
    // once.
    if (groupA && groupB) return feature;
    // Adding works like setting the bit, since 0x10 is known to be clear here: 0x100 becomes
    // 0x110.
    if (groupB) return feature + 0x10u;
    if (groupA) return feature + 0x10000u;
    // Neither group present: 0 becomes 0x10010, one bit for each group.
    return feature + 0x10010u;
}

uint32_t KeyFrameIntervalSeconds(uint32_t gopSize, uint32_t fps) {
    // In 64 bits so that neither a huge GOP nor a GOP of 0 at 1 fps wraps around.
    if (fps == 0) return 0;
    const uint64_t frames = static_cast<uint64_t>(gopSize) + fps;
    if (frames < 2) return 0;
    // A GOP of 250 at 25 fps gives 273 / 25 = 10 seconds; a GOP of 1 gives 24 / 25 = 0.
    return static_cast<uint32_t>((frames - 2) / fps);
}

int32_t CodecTypeFor(uint32_t codec) {
    if (codec == 1) return kCodecTypeH264;
    if (codec == 4) return kCodecTypeHevc;
    return kCodecTypeNone;
}

bool BuildCodecSettings(const TesqoVideoEncodeConfig& config, VideoCodecSettings* out) {
    if (!out) return false;
    // Tests the narrowed value that the encoder will receive: 65536 is not 0 in 32 bits but
    // becomes 0 in 16.
    if (static_cast<uint16_t>(config.mFps) == 0) {
        UMB_LOGE(kVideoEncodeConfigTag, "frame rate %u cannot give a key-frame interval",
                 config.mFps);
        return false;
    }
    // Filled in a local and moved out at the end, so a refused configuration leaves *out alone.
    VideoCodecSettings s;
    s.width = static_cast<uint16_t>(config.mDstWidth);
    s.height = static_cast<uint16_t>(config.mDstHeight);
    s.startBitrateKbps = config.mAvgBitRate;
    s.maxBitrateKbps = config.mMaxBitRate;
    s.frameRate = static_cast<uint16_t>(config.mFps);
    s.keyFrameInterval =
        static_cast<int32_t>(KeyFrameIntervalSeconds(config.mGopSize, config.mFps));
    s.keyFrameIntervalCapMs = 0;
    s.bFrames = 0;
    s.threads = static_cast<uint8_t>(config.mThreads);
    // Limited before narrowing; 256 cast directly to 8 bits would become 0 instead of 16.
    s.parallelSlices = static_cast<uint8_t>(std::min<uint32_t>(config.mParallelSlices, 16));
    s.contentMode = 0;
    s.rateCap = 1;
    s.backgroundSwitchToSoftware = 0;
    s.backgroundHardwareCodec = 0;
    s.codecType = CodecTypeFor(config.mCodec);
    s.profileIndex = config.mStrategyType == 3 ? 2 : 3;
    s.temporalLayers = 1;
    s.minQp = 15;
    s.maxQp = 45;
    s.forceStandard = 1;
    s.hevcProfile = 1;
    s.hevcFallback = 1;
    s.hevcBFrames = 0;
    s.hevcFrameDelay = 3;
    s.h264FrameDelay = 3;
    s.h264BFrames = 0;
    *out = std::move(s);
    return true;
}

VideoEncoderInfo BuildEncoderInfo(const TesqoVideoEncodeConfig& config) {
    VideoEncoderInfo info;
    info.codecType = CodecTypeFor(config.mCodec);
    return info;
}

}  // namespace zerivo::nerbo
