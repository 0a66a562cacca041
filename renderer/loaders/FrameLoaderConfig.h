#pragma once
// FrameLoaderConfig: the record a frame loader is configured from. The layouts send type 2 (a
// video stream: its track and frame rate) and type 3 (an MV blend: its track in the second
// field); the texture loader manager sends type 11 (the stream's track alone). Plain values,
// copied by whoever keeps them.

#include <cstdint>

#include "engine/core/media/FileStreamTrack.h"

namespace tolm {

struct FrameLoaderConfig {
    static constexpr int32_t kTypeVideoStream = 2;
    static constexpr int32_t kTypeMvBlend = 3;
    static constexpr int32_t kTypeStreamTrack = 11;

    int32_t type = 0;
    zerivo::nerbo::FileStreamTrack track;
    uint32_t frameRate = 0;                      // type 2 only; must be positive
    zerivo::nerbo::FileStreamTrack secondTrack;  // type 3 only
};

}  // namespace tolm
