#pragma once
// VideoCodecSettings: what an encoder's InitEncode receives. The video encoder plugin builds it
// from its configuration (TesqoVideoEncodeConfig.h); an encoder reads the fields its kind uses.
// A plain value; no thread contract.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

inline constexpr int32_t kCodecTypeNone = 0;
inline constexpr int32_t kCodecTypeH264 = 3;
inline constexpr int32_t kCodecTypeHevc = 4;

struct VideoCodecSettings {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t startBitrateKbps = 0;
    uint32_t maxBitrateKbps = 0;        // software encoder
    uint16_t frameRate = 0;             // the software encoder refuses 0
    int32_t keyFrameInterval = 0;       // seconds; milliseconds in mode 0
    int32_t keyFrameIntervalCapMs = 0;  // hardware encoder, mode 0
    uint8_t bFrames = 0;                // hardware encoder
    uint8_t threads = 0;                // software encoder
    // Software encoder, recording mode: a picture is cut into this many slices of whole
    // macroblock rows, encoded side by side on as many threads (0 or 1: one slice, one thread).
    uint8_t parallelSlices = 0;
    int32_t contentMode = 0;  // 0 camera, 1 screen content
    uint8_t rateCap = 0;      // software SetRates limits to the max bit rate
    uint8_t backgroundSwitchToSoftware = 0;
    uint8_t backgroundHardwareCodec = 0;
    int32_t codecType = kCodecTypeNone;  // 3 H.264, 4 HEVC
    int32_t profileIndex = 0;            // 1, 2 Baseline; 3 Main; 4, 5 High; others Main
    uint8_t temporalLayers = 1;
    int32_t minQp = 0;  // software encoder: the QP range of a standard stream
    int32_t maxQp = 0;
    uint8_t forceStandard = 0;  // software encoder: keep the stream standard (recording)
    int32_t hevcProfile = 1;    // 2 Main10, else Main
    uint8_t hevcFallback = 0;
    int32_t hevcBFrames = 0;
    int32_t hevcFrameDelay = 0;
    int32_t h264FrameDelay = 0;
    int32_t h264BFrames = 0;
    std::string hevcParameters;
    std::string h264Parameters;
    std::string openH264Parameters;
};

}  // namespace zerivo::nerbo
