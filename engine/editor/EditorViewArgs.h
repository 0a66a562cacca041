#pragma once
// Argument records of the editor service's view and frame-animation tasks ("AddGifView",
// "AddGifTextView", "AddImageView", "AddImageViewWithData", "AddTextView", "DeleteView",
// "SetTail", "AddFrameAnimation", "AddFrameAnimationList", "RemoveFrameAnimation",
// "ClearFrameAnimation"), each with the operation's fields in the order the task reads them.
// Times are microseconds; geometry is normalised to the display (centre x, y, width, height) with
// the rotation in radians. Plain values, read by the task while the caller waits.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/FrameAnimationParam.h"

namespace zerivo::nerbo {

// "AddGifView" (and the first half of "AddGifTextView").
struct GifViewArgs {
    std::string path;
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    uint8_t flip = 0;
    int64_t start = 0;
    int64_t duration = 0;
};

// "AddTextView" (and the second half of "AddGifTextView"). box: x, y, width, height, rotation.
struct TextViewArgs {
    std::string text;
    std::string font;
    bool stroke = false;
    uint64_t textColor = 0, strokeColor = 0, labelColor = 0;
    float box[5] = {0, 0, 0, 0, 0};
    int64_t start = 0;
    int64_t duration = 0;
    int64_t extra = 0;
};

struct GifTextViewArgs {
    GifViewArgs gif;
    TextViewArgs text;
};

// "AddImageView": a view from an image file.
struct ImageViewArgs {
    std::string path;
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    int64_t start = 0;
    int64_t duration = 0;
    bool isText = false;
    int64_t relativeStart = 0;
    int32_t viewType = 0;
};

// "AddImageViewWithData": a view from RGBA pixels (the pointer is read during the task only).
struct ImageDataViewArgs {
    const uint8_t* data = nullptr;
    int32_t dataWidth = 0, dataHeight = 0, stride = 0;
    float x = 0, y = 0, width = 0, height = 0, rotation = 0;
    int64_t start = 0;
    int64_t duration = 0;
    bool isText = false;
    int64_t relativeStart = 0;
    int32_t viewType = 0;
};

// "DeleteView".
struct DeleteViewArgs {
    int32_t viewId = 0;
    int32_t flag = 1;
    int32_t viewType = 0;
};

// "SetTail".
struct TailArgs {
    std::string path;
    float x = 0, y = 0, width = 0, height = 0;
    int64_t duration = 0;
};

// "AddFrameAnimation", "AddFrameAnimationList", "RemoveFrameAnimation", "ClearFrameAnimation".
struct FrameAnimationArgs {
    int32_t nodeId = 0;
    int32_t type = 0;
    FrameAnimationParam animation;
};
struct FrameAnimationListArgs {
    int32_t nodeId = 0;
    int32_t flag = 0;
    std::vector<FrameAnimationParam> list;
};
struct RemoveFrameAnimationArgs {
    int32_t nodeId = 0;
    int32_t actionId = 0;
    bool isStream = false;
    int32_t scope = 0;
};
struct ClearFrameAnimationArgs {
    int32_t nodeId = 0;
    uint8_t isStream = 0;
};

}  // namespace zerivo::nerbo
