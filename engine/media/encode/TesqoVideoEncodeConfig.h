#pragma once
// The video encoder plugin's configuration: TesqoVideoEncodeConfig (what the facades set), the
// plugin's own settings, and the derivations the plugin makes from them at Init: the codec
// settings for InitEncode, the encoder information for the factory, the normalised feature word
// and the key-frame interval. The defaults are those every facade starts from.
// Plain values and pure functions (Print logs); safe from any thread.

#include <cstdint>
#include <string>

#include "engine/media/encode/VideoCodecSettings.h"
#include "engine/media/encode/VideoEncoderInfo.h"

namespace zerivo::nerbo {

struct TesqoVideoEncodeConfig {
    uint32_t mDstWidth = 0;
    uint32_t mDstHeight = 0;
    uint32_t mAvgBitRate = 1000;  // kbps
    uint32_t mMaxBitRate = 1000;  // kbps
    uint32_t mFps = 25;
    uint32_t mGopSize = 250;  // frames between key frames
    uint32_t mThreads = 8;
    uint32_t mEncoderFeature = 0;
    uint32_t mVideoFormat = 9;  // IMAGE_FORMAT_YUV420P
    uint32_t mStreamType = 2;
    uint32_t mCodec = 1;  // 1 H.264, 4 HEVC
    uint32_t mCrf = 23;
    uint32_t mColorSpace = 0;
    uint32_t mColorRange = 0;
    int32_t reserved = -1;
    uint32_t mStrategyType = 0;  // 3 software only
    int64_t eventReportId = -1;  // carried; the plugin reports to its settings' id
    uint32_t carried1 = 10;
    uint32_t carried2 = 5;
    // Slices the software encoder encodes side by side (codec settings' parallelSlices, at most
    // 16); 0: one slice. Not printed.
    uint32_t mParallelSlices = 0;

    // The fifteen printed fields as "key<kv>value", joined by `pairSep`.
    std::string ToString(const std::string& pairSep, const std::string& keyValueSep) const;
    // Logs "VideoEncodeConfig:" + ToString("&", "=").
    void Print() const;
};

struct VideoEncoderPluginSettings {
    uint32_t retryWhenBusy = 1;
    int64_t eventReportId = -1;  // negative: no event report
    uint32_t producerStopThreshold = 10;
    uint32_t producerStartThreshold = 5;
    uint32_t carried = 10;
    uint32_t pauseThreshold = 15;
    uint32_t resumeThreshold = 4;
};

struct VideoEncoderPluginConfig {
    TesqoVideoEncodeConfig encodeConfig;
    VideoCodecSettings codecSettings;
    VideoEncoderPluginSettings pluginSettings;
};

// Feature bits: group A 0x1, 0x10; group B 0x100, 0x1000, 0x10000. A word without a bit of one
// group gains 0x10 (A) or 0x10000 (B). Logs "set encoder feature %d" with the old value.
uint32_t NormalizeEncoderFeature(uint32_t feature);

// (gop + fps - 2) / fps seconds, truncated; 0 for fps 0 and for gop + fps below 2.
uint32_t KeyFrameIntervalSeconds(uint32_t gopSize, uint32_t fps);

// 3 for mCodec 1, 4 for mCodec 4, else 0.
int32_t CodecTypeFor(uint32_t codec);

// The codec settings for InitEncode, replacing all of *out. False (with an error log, *out
// untouched) for a frame rate of 0, which no key-frame interval can be derived from.
bool BuildCodecSettings(const TesqoVideoEncodeConfig& config, VideoCodecSettings* out);

// The factory's information: codec type, empty settings map.
VideoEncoderInfo BuildEncoderInfo(const TesqoVideoEncodeConfig& config);

}  // namespace zerivo::nerbo
