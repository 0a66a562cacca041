#pragma once
// The encode parameters of the multi-source recorder (EncodeParams), the key table that
// SetEncodeParam applies to them, and the encoder and muxer configurations that a part is started
// with. Plain values and pure functions; safe from any thread.
//
// Keys: 0 codec (0->0, 1->3, 2->2, 3->4; any other value refused), 1 width, 2 height, 5 quality
// (low 16 bits), 6 gop, 7 bitrate (kbit/s, 0 derives it from the quality), 8 fps, 10 rotation,
// 11 crf (0 or 23 derive it from the quality), 19 audio bitrate (kbit/s). Other keys are refused.

#include <cstdint>
#include <string>

#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncodeConfig.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"

namespace zerivo::nerbo::multi_source {

struct EncodeParams {
    // What Apply did with a key.
    enum class KeyResult { kApplied, kUnknownKey, kUnknownCodec };

    uint32_t codecId = 0;  // the video encoder's strategy; 3 is software only
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t gop = 250;
    uint32_t bitrate = 0;  // kbit/s; 0: from the quality
    uint32_t audioBitrate = 64;
    uint32_t rotate = 0;  // degrees
    uint32_t crf = 0;     // 0 or 23: from the quality
    uint32_t fps = 30;
    uint16_t quality = 1;

    bool operator==(const EncodeParams&) const = default;

    // Stores `value` under `key`; anything but kApplied changed nothing.
    KeyResult Apply(int32_t key, int32_t value);

    // The largest picture side and frame rate a part is started with.
    static constexpr uint32_t kMaxSide = 8192;
    static constexpr uint32_t kMaxFps = 240;
    // Whether a part can be encoded with these values (sides and frame rate in range).
    bool Encodable() const;
};

// The encoder's constant rate factor: `crf` unless it is 0 or 23, else 4 x quality + 16 below
// quality 6, else 22.
uint32_t EncodeCrf(const EncodeParams& params);

// The video encoder configuration of a part.
TesqoVideoEncodeConfig MakeMultiSourceVideoConfig(const EncodeParams& params, int64_t reportId);

// The audio encoder configuration of a part, for the audio layout's output format.
AudioEncodeConfig MakeMultiSourceAudioConfig(const EncodeParams& params, int32_t sampleRate,
                                             int32_t channels, int32_t format);

// The muxer configuration of a part file: H.264 and AAC, duration 0 (open-ended).
MuxerInitParam MakeMultiSourceMuxerParam(const std::string& path, const EncodeParams& params,
                                         int32_t sampleRate, int32_t channels, int32_t format);

}  // namespace zerivo::nerbo::multi_source
