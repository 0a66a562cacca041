/*
 * Stores encoder settings that arrive as key and value pairs, then turns them into the
 * configuration a video encoder starts with. Some keys are range-checked on entry while others are
 * stored as given, and the second function replaces the derive-from-quality values.
 */
#include "engine/recorder/RecorderEncodeSettings.h"

#include <algorithm>

#include "engine/media/encode/BitrateByQuality.h"

namespace zerivo::nerbo {

namespace recorder_encode_settings_detail {

constexpr int32_t kMaxSide = 8192;

}  // namespace recorder_encode_settings_detail

bool ApplyEncodeParam(RecorderEncodeSettings& settings, int32_t key, int32_t value) {
    namespace d = recorder_encode_settings_detail;
    switch (key) {
        case 0: {
            // Public codec kinds to encoder strategies.
            static constexpr int32_t kStrategy[] = {0, 3, 2, 4};
            // Also guards the table index below: 1 becomes 3, while -1 or 4 leaves the old codec
            // in place.
            if (value < 0 || value > 3) return false;
            settings.codecType = kStrategy[value];
            return true;
        }
        case 1:
        case 2:
            if (value <= 0 || value > d::kMaxSide) return false;
            (key == 1 ? settings.videoWidth : settings.videoHeight) = value;
            return true;
        case 5:
            // Any number is accepted here; the crf rule in MakeRecorderVideoConfig copes with
            // values outside 0 to 5.
            settings.quality = value;
            return true;
        case 6:
            if (value <= 0) return false;
            settings.gop = value;
            return true;
        case 7:
            settings.bitrate = value;
            return true;
        case 8:
            if (value <= 0) return false;
            settings.fps = value;
            return true;
        case 10:
            settings.rotation = value;
            return true;
        case 11:
            settings.crf = value;
            return true;
        default:
            return false;
    }
}

TesqoVideoEncodeConfig MakeRecorderVideoConfig(const RecorderEncodeSettings& settings,
                                               int32_t previewFps, int64_t reportId) {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = static_cast<uint32_t>(settings.videoWidth);
    config.mDstHeight = static_cast<uint32_t>(settings.videoHeight);
    const int32_t average =
        settings.bitrate > 0
            ? settings.bitrate
            : CalcBitrateByQuality(settings.quality, settings.videoWidth, settings.videoHeight);
    config.mAvgBitRate = static_cast<uint32_t>(average);
    // The fraction is cut off: an average of 1001 gives 1201.
    config.mMaxBitRate = static_cast<uint32_t>(static_cast<double>(average) * 1.2);
    // Settings of 30 with a 24 fps preview give 24.
    config.mFps = static_cast<uint32_t>(std::min(settings.fps, previewFps));
    config.mGopSize = static_cast<uint32_t>(settings.gop);
    config.mThreads = 0;
    config.mEncoderFeature = 0x110;
    config.mStreamType = 1;
    // An explicit 23 cannot be told from an unset crf, so quality decides then too.
    if (settings.crf != 0 && settings.crf != 23) {
        config.mCrf = static_cast<uint32_t>(settings.crf);
    } else if (static_cast<uint32_t>(settings.quality) < 6u) {
        // Quality 1 gives 20 and 5 gives 36. A negative quality becomes a huge unsigned number in
        // the test above and so ends at 22.
        config.mCrf = static_cast<uint32_t>(4 * settings.quality + 16);
    } else {
        config.mCrf = 22;
    }
    config.mStrategyType = static_cast<uint32_t>(settings.codecType);
    config.eventReportId = reportId;
    return config;
}

}  // namespace zerivo::nerbo
