#pragma once
// TextRecord: what a TextImageNode draws: text and font name, stroke byte, text, stroke and
// background colours (ARGB words), the image size as fractions of the engine window, the centre
// (0..1, top-left origin) and rotation (radians). Plain value.

#include <cstdint>
#include <string>

#include "renderer/rhi/Vector.h"

namespace tolm {

struct TextRecord {
    std::string text;
    std::string fontName;
    uint8_t stroke = 0;
    uint32_t textColor = 0xFFFFFFFF;
    uint32_t strokeColor = 0xFF000000;
    uint32_t backgroundColor = 0;
    float widthFraction = 0;
    float heightFraction = 0;
    Vec2 position{0.5f, 0.5f};
    float rotation = 0;
};

}  // namespace tolm
