#pragma once
// TextBitmapData: the result of a text generator delegate: the text rectangle's size (pixels) and
// one glyph record per character, in text order. Always held by a shared pointer.
// Thread contract: built by one call, then only read.

#include <memory>
#include <vector>

#include "engine/model/TextGlyph.h"

namespace zerivo::nerbo {

struct TextBitmapData {
    float width = 0;
    float height = 0;
    std::vector<std::unique_ptr<TextGlyph>> glyphs;
};

}  // namespace zerivo::nerbo
