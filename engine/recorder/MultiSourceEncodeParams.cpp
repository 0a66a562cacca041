/*
 * Collects encode settings one numeric key at a time and turns them into the configurations of the
 * video encoder, the audio encoder and the muxer. Apply fills an EncodeParams, Encodable tells
 * whether its size and frame rate are usable, and the Make functions copy from it without checking
 * again. Sample rate, channels and format come from the caller and must be the same for the audio
 * encoder and the muxer.
 */
#include "engine/recorder/MultiSourceEncodeParams.h"

#include "engine/media/encode/BitrateByQuality.h"

namespace zerivo::nerbo::multi_source {

// Only the codec is range-checked here. Other values are stored as unsigned, so -1 becomes
// 4294967295; Encodable later judges width, height and fps.
EncodeParams::KeyResult EncodeParams::Apply(int32_t key, int32_t value) {
    const auto asUnsigned = static_cast<uint32_t>(value);
    switch (key) {
        case 0: {
            // Public codec kinds to encoder strategies.
            static constexpr uint32_t kStrategy[] = {0, 3, 2, 4};
            // The bound must match the table's length. Kind 1 gives strategy 3; a refused kind
            // leaves codecId as it was.
            if (value < 0 || value > 3) return KeyResult::kUnknownCodec;
            codecId = kStrategy[value];
            return KeyResult::kApplied;
        }
        case 1:
            width = asUnsigned;
            return KeyResult::kApplied;
        case 2:
            height = asUnsigned;
            return KeyResult::kApplied;
        case 5:
            // Only the low 16 bits are kept: 65541 is stored as 5.
            quality = static_cast<uint16_t>(asUnsigned & 0xffffu);
            return KeyResult::kApplied;
        case 6:
            gop = asUnsigned;
            return KeyResult::kApplied;
        case 7:
            bitrate = asUnsigned;
            return KeyResult::kApplied;
        case 8:
            fps = asUnsigned;
            return KeyResult::kApplied;
        case 10:
            rotate = asUnsigned;
            return KeyResult::kApplied;
        case 11:
            crf = asUnsigned;
            return KeyResult::kApplied;
        case 19:
            audioBitrate = asUnsigned;
            return KeyResult::kApplied;
        default:
            return KeyResult::kUnknownKey;
    }
}

bool EncodeParams::Encodable() const {
    // Zero is refused and the limits themselves are allowed. Bitrate is not tested, since 0 there
    // means that it is derived from the quality.
    return width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide && fps > 0 &&
           fps <= kMaxFps;
}

uint32_t EncodeCrf(const EncodeParams& params) {
    // Both 0 and 23 count as not chosen and fall through to the quality: 18 is used as given,
    // while 23 with quality 3 gives 4 * 3 + 16 = 28. Qualities from 6 up give 22.
    if (params.crf != 0 && params.crf != 23) return params.crf;
    if (params.quality < 6) return 4u * params.quality + 16u;
    return 22;
}

TesqoVideoEncodeConfig MakeMultiSourceVideoConfig(const EncodeParams& params, int64_t reportId) {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = params.width;
    config.mDstHeight = params.height;
    config.mAvgBitRate = params.bitrate != 0 ? params.bitrate
                                             : static_cast<uint32_t>(CalcBitrateByQuality(
                                                   params.quality, params.width, params.height));
    // The peak is 1.2 times the average with the fraction cut off: 1001 gives 1201.
    config.mMaxBitRate = static_cast<uint32_t>(static_cast<double>(config.mAvgBitRate) * 1.2);
    config.mFps = params.fps;
    config.mGopSize = params.gop;
    config.mThreads = 0;
    config.mEncoderFeature = 0x110;
    config.mStreamType = 1;
    config.mCrf = EncodeCrf(params);
    config.mStrategyType = params.codecId;
    config.eventReportId = reportId;
    return config;
}

AudioEncodeConfig MakeMultiSourceAudioConfig(const EncodeParams& params, int32_t sampleRate,
                                             int32_t channels, int32_t format) {
    AudioEncodeConfig config;
    config.mSampleRate = static_cast<uint32_t>(sampleRate);
    config.mChannels = static_cast<uint32_t>(channels);
    config.mBitRate = params.audioBitrate;
    config.mBitStreamType = 1;
    config.mAudioFormat = static_cast<uint32_t>(format);
    config.mStrategy = 0;
    config.mFlag = 1;
    return config;
}

MuxerInitParam MakeMultiSourceMuxerParam(const std::string& path, const EncodeParams& params,
                                         int32_t sampleRate, int32_t channels, int32_t format) {
    MuxerInitParam param;
    param.output = path;
    param.duration = 0;
    param.bHasVideo = true;
    param.vCodecId = 1;
    param.width = static_cast<int32_t>(params.width);
    param.height = static_cast<int32_t>(params.height);
    // The rotation goes to the muxer only; the video encoder's configuration does not carry it.
    param.rotate = static_cast<int32_t>(params.rotate);
    param.bHasAudio = true;
    param.aCodecId = 1001;
    param.channels = channels;
    param.sampleRate = sampleRate;
    param.audioformat = format;
    param.faststart = true;
    return param;
}

}  // namespace zerivo::nerbo::multi_source
