#pragma once
// The encoder settings that both recorder services collect (SetEncodeParam, SetVideoSize), the
// key table that stores them, and the video encoder configuration that a part is started with.
// Plain values and pure functions; safe from any thread.
//
// Keys: 0 codec type (0->0, 1->3, 2->2, 3->4, any other value refused), 1 width, 2 height,
// 5 quality, 6 gop, 7 bitrate (kbps; <= 0 derives it from the quality), 8 fps, 10 rotation,
// 11 crf (0 or 23 derives it from the quality). Other keys are refused.
// Derived video settings: average bitrate = the set bitrate or CalcBitrateByQuality, maximum =
// 1.2 x average; crf = 4 x quality + 16 for qualities 0 to 5, 22 above; fps at most the preview
// rate.

#include <cstdint>

#include "engine/media/encode/TesqoVideoEncodeConfig.h"

namespace zerivo::nerbo {

struct RecorderEncodeSettings {
    int32_t codecType = 0;
    int32_t videoWidth = 0;
    int32_t videoHeight = 0;
    int32_t gop = 250;
    int32_t bitrate = 0;  // kbps; 0 or less: from the quality
    int32_t rotation = 0;
    int32_t crf = 0;  // 0 or 23: from the quality
    int32_t fps = 30;
    int32_t quality = 1;
    int32_t audioBitrate = 64;  // kbps
};

// Stores `value` under `key`; false (nothing changed) for a refused key or codec value.
bool ApplyEncodeParam(RecorderEncodeSettings& settings, int32_t key, int32_t value);

// The video encoder configuration of a part; `previewFps` caps the frame rate.
TesqoVideoEncodeConfig MakeRecorderVideoConfig(const RecorderEncodeSettings& settings,
                                               int32_t previewFps, int64_t reportId);

}  // namespace zerivo::nerbo
