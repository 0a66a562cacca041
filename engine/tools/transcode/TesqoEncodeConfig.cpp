/*
 * Maps the transcoder's parameters onto the encoder plugin's configuration, filling a zero bit
 * rate or crf from the quality and translating the feature and format codes. The result is built
 * in a local and copied out at the end even for a bad encoder choice, so the return value alone
 * tells whether it may be used.
 */
#include "engine/tools/transcode/TesqoEncodeConfig.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/core/log/UmbLog.h"
#include "engine/media/encode/BitrateByQuality.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kTesqoEncodeConfigTag = "TesqoVideoEncoder";
// Slices of a picture the software encoder encodes side by side: the thread budget a transcode
// gives its decoder too.
constexpr uint32_t kTesqoEncodeSliceThreads = 4;

// p[3] from -1 to 13.
constexpr std::array<int32_t, 15> kTesqoFormatTable = {-1, 3,  4, 5,  6,  7,  9, 11,
                                                       12, 13, 9, 22, 10, 16, 18};

uint32_t TesqoFeatureOf(int32_t strategy, int32_t quality) {
    switch (strategy) {
        case 0:
            return (1u << 4) | (1u << 8);
        case 1:
            return quality != 0 ? (1u << 4) | (1u << 12) : (1u << 4);
        case 3:
            UMB_LOGD(kTesqoEncodeConfigTag, "dddd use encoder temp strategy");
            return (1u << 4) | (1u << 20);
        default:
            return 0;
    }
}

}  // namespace

// The table starts at code -1, hence the index of code + 1: code 0 reads entry 1 and gives 3, code
// 13 reads entry 14 and gives 18. Code -1 gives -1, which as unsigned is 4294967295.
uint32_t TesqoVideoFormatOf(int32_t formatCode) {
    if (formatCode < -1 || formatCode > 13) return 9;
    return uint32_t(kTesqoFormatTable[size_t(formatCode + 1)]);
}

bool BuildTesqoEncodeConfig(const Ob::VideoEncodeParam& p, VideoEncoderPluginConfig* out) {
    VideoEncoderPluginConfig config;
    TesqoVideoEncodeConfig& c = config.encodeConfig;
    const int32_t quality = p[Ob::kEncQuality];
    const int32_t avg = p[Ob::kEncBps] != 0
                            ? p[Ob::kEncBps]
                            : CalcBitrateByQuality(quality, p[Ob::kEncWidth], p[Ob::kEncHeight]);
    c.mAvgBitRate = uint32_t(avg);
    // Worked out in double and capped, because converting a double above INT32_MAX to int32_t is
    // undefined: 2000000000 would give 2400000000 and becomes 2147483647.
    const double max = std::min(double(avg) * 1.2, double(INT32_MAX));
    c.mMaxBitRate = p[Ob::kEncBitrateMode] == 2 ? uint32_t(avg) : uint32_t(int32_t(max));
    c.mDstWidth = uint32_t(p[Ob::kEncWidth]);
    c.mDstHeight = uint32_t(p[Ob::kEncHeight]);
    c.mFps = uint32_t(p[Ob::kEncFps]);
    c.mGopSize = uint32_t(p[Ob::kEncGop]);
    c.mThreads = 0;
    c.mParallelSlices = kTesqoEncodeSliceThreads;
    c.mVideoFormat = TesqoVideoFormatOf(p[Ob::kEncFormat]);
    c.mStreamType = 1;
    c.mCodec = 1;
    c.mEncoderFeature = TesqoFeatureOf(p[Ob::kEncFeature], quality);
    // Zero means not set, so a crf of 0 cannot be asked for; quality 2 then gives 16 + 4 * 2 = 24.
    if (p[Ob::kEncCrf] != 0) {
        c.mCrf = uint32_t(p[Ob::kEncCrf]);
    } else {
        c.mCrf = quality >= 0 && quality <= 5 ? uint32_t(16 + 4 * quality) : 22u;
    }
    c.mColorSpace = uint32_t(p[Ob::kEncColorSpace]);
    c.mColorRange = uint32_t(p[Ob::kEncColorRange]);
    c.reserved = p[Ob::kEncBitrateMode];
    c.eventReportId = p.ReportId();
    config.pluginSettings.eventReportId = p.ReportId();

    const int32_t choice = p[Ob::kEncChoice];
    UMB_LOGD(kTesqoEncodeConfigTag, "use encoder %d", choice);
    static constexpr std::array<uint32_t, 4> kStrategies = {0, 3, 2, 4};
    const bool ok = choice >= 0 && choice <= 3;
    // For a choice outside the table mStrategyType keeps its default.
    if (ok) c.mStrategyType = kStrategies[size_t(choice)];
    *out = config;
    return ok;
}

}  // namespace zerivo::nerbo
