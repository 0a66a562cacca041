#pragma once
// CaptionState: one layer of a caption's styling: what the user set (kind 0), what a bubble
// template supplies (kind 1) or what a font effect template supplies (kind 2). Held by shared
// pointer by its caption; no locks.

#include <cstdint>
#include <string>

#include "engine/model/Color.h"
#include "engine/model/Outline.h"

namespace zerivo::nerbo {

struct CaptionState {
    static constexpr int32_t kUser = 0;
    static constexpr int32_t kBubble = 1;
    static constexpr int32_t kFontEffect = 2;

    int32_t kind = kUser;
    Color color;
    Outline outline1;
    Outline outline2;
    std::string fontPath;
};

}  // namespace zerivo::nerbo
