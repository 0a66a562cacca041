#pragma once
// Probed parameters of a file's best video and audio streams, and the engine's codec codes.
// Plain values, copied freely.

#include <cstdint>

namespace zerivo::nerbo {

// Engine video codec codes.
inline constexpr int32_t kVideoCodecUnknown = 0;
inline constexpr int32_t kVideoCodecH264 = 1;
inline constexpr int32_t kVideoCodecMpeg4 = 2;
inline constexpr int32_t kVideoCodecPng = 3;
inline constexpr int32_t kVideoCodecHevc = 4;
inline constexpr int32_t kVideoCodecGif = 5;
inline constexpr int32_t kVideoCodecH263 = 6;
inline constexpr int32_t kVideoCodecMjpeg = 7;

// Engine audio codec codes.
inline constexpr int32_t kAudioCodecUnknown = 1000;
inline constexpr int32_t kAudioCodecAac = 1001;
inline constexpr int32_t kAudioCodecPcmLe = 1002;
inline constexpr int32_t kAudioCodecPcmBe = 1003;
inline constexpr int32_t kAudioCodecMp3 = 1004;
inline constexpr int32_t kAudioCodecAmrNb = 1005;
inline constexpr int32_t kAudioCodecAmrWb = 1006;
inline constexpr int32_t kAudioCodecAc3 = 1007;
inline constexpr int32_t kAudioCodecAlac = 1008;

struct VideoStreamParam {
    int64_t duration = 0;   // microseconds
    int64_t startTime = 0;  // reserved; left 0
    int32_t codecId = kVideoCodecUnknown;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rotation = 0;  // 0, 90, 180 or 270
    float fps = 0;
    float aspectRatio = 1.0f;  // display aspect ratio when the pixels are not square
    int32_t colorSpace = 0;    // 1 BT.709, 2 BT.601, 6 BT.2020, 0 other
    int32_t colorRange = 0;    // 1 full, 2 limited, 0 unspecified
    int64_t frameCount = 0;
    const char* codecName = nullptr;  // static text
    bool hFlip = false;
    bool vFlip = false;
};

struct AudioStreamParam {
    int64_t duration = 0;   // microseconds
    int64_t startTime = 0;  // reserved; left 0
    int32_t codecId = kAudioCodecUnknown;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t sampleFormat = -1;  // 0 u8, 1 s16, 2 s32, 3 float, 4 to 7 the same planar, -1 other
    int64_t frameCount = 0;
    const char* codecName = nullptr;  // static text
    int32_t profile = -99;
};

struct DemuxStreamParam {
    VideoStreamParam video;
    AudioStreamParam audio;
};

// The answer of FFmpegDemuxer::GetStreamParamByIndex: which kind of stream, and its record.
struct StreamParamOfIndex {
    bool isVideo = false;
    bool isAudio = false;
    VideoStreamParam video;
    AudioStreamParam audio;
};

}  // namespace zerivo::nerbo
