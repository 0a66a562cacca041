#pragma once
// TextGlyph: one character (grapheme cluster) of a laid-out text. The box (x, y, width, height)
// is in layout space: origin at the bottom-left corner of the text rectangle, y upwards, pixels;
// (x, y) is the box's bottom-left corner. codePoint packs the character's UTF-16 units, first unit
// highest, 16 bits each, for one to four units; 0 for longer characters.
// The box follows the advance; the bitmap covers the character's ink, which may reach past the
// box (bearings, kerning overlaps, italic overhangs). Its place, in the same units, is given by the
// ink fields relative to the box's (x, y); a record without them (inkWidth or inkHeight 0, as
// older delegates give) has a bitmap that covers the box.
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
    float inkLeft = 0;    // bitmap's left edge - x
    float inkBottom = 0;  // bitmap's bottom edge - y
    float inkWidth = 0;
    float inkHeight = 0;

    struct Rect {
        float x, y, width, height;
    };
    // Where the bitmap lies in layout space.
    Rect bitmapRect() const {
        if (inkWidth > 0 && inkHeight > 0) return {x + inkLeft, y + inkBottom, inkWidth, inkHeight};
        return {x, y, width, height};
    }
};

}  // namespace zerivo::nerbo
