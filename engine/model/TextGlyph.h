#pragma once
// TextGlyph: one character (grapheme cluster) of a laid-out text. The box (x, y, width, height)
// is in layout space: origin at the bottom-left corner of the text rectangle, y upwards, pixels;
// (x, y) is the box's bottom-left corner. codePoint packs the character's UTF-16 units, first unit
// highest, 16 bits each, for one to four units; 0 for longer characters.
// Thread contract: plain data; filled once, then only read.

#include <cstdint>
#include <memory>

#include "engine/model/TesqoBitmap.h"

namespace zerivo::nerbo {

struct TextGlyph {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool isEmoji = false;
    std::shared_ptr<TesqoBitmap> bitmap = std::make_shared<TesqoBitmap>();  // never null
    uint64_t codePoint = 0;
};

}  // namespace zerivo::nerbo
