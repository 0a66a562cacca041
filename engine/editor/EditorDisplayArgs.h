#pragma once
// Records of the display and main-track clip tasks ("SetDisplaySize", "SetCommonConfig",
// "AddImage", "UpdateTransition"); "SetDisplayMode" takes a plain int32_t (0 crop to fill,
// 1 fit). Plain values, read by the task while the caller waits.

#include <cstdint>
#include <string>

#include "engine/editor/EditorTypes.h"

namespace zerivo::nerbo {

// "AddImage": a still image as a main-track clip shown for `duration` microseconds.
struct AddImageArgs {
    std::string path;
    int64_t duration = 0;
    TransitionInfo transition;
    int64_t reserved = 0;
    float speed = 1.0f;
};

// "UpdateTransition": the parameter text of the transition that leads into clip `clipId`.
struct UpdateTransitionArgs {
    int32_t clipId = 0;
    std::string text;
};

// "SetDisplaySize": the view's size, also the output size until the encoder values change it.
struct DisplaySizeArgs {
    int32_t width = 0;
    int32_t height = 0;
};

// "SetCommonConfig": kind in the low, stream id in the high 32 bits of key (kind 1: horizontal
// flip of the stream's picture, value 1 on, 0 off).
inline constexpr uint32_t kCommonConfigHorizontalFlip = 1;
struct CommonConfigArgs {
    uint64_t key = 0;
    uint8_t value = 0;
};

}  // namespace zerivo::nerbo
