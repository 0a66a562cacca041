#pragma once
// TextGeneratorParam: a request for glyph bitmaps. Alignment 2 centres the lines, 4 right-aligns
// them, anything else left-aligns them. An empty font name selects the default sans-serif face.
// faceType: bit 0 bold, bit 1 italic (applied to the default face only). Sizes in pixels; a limit
// of (0, 0) means none. layoutOnly: the caller reads only the glyph boxes (a relayout keeps the
// bitmaps it has), so a drawer may leave the bitmaps out.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

struct TextGeneratorParam {
    int32_t textAlignment = 0;
    std::string fontName;
    int32_t faceType = 0;
    int32_t fontSize = 0;
    int32_t limitWidth = 0;
    int32_t limitHeight = 0;
    bool layoutOnly = false;
};

}  // namespace zerivo::nerbo
