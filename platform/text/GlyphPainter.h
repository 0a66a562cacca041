#pragma once
// GlyphPainter: draws one shaped glyph into RGBA8888 premultiplied pixels (bytes R, G, B, A, rows
// top down), composited "over" what is there. Outline glyphs are rasterised hinted by FreeType
// with pen and baseline snapped to whole pixels, emboldened or sheared 15 degrees when their face
// asks for a synthetic style; colour bitmap glyphs (emoji) are scaled from their strike and keep
// their own colours (the paint's alpha still applies). A stroke radius above 0 draws the glyph's
// outline stroked that far on each side instead of the fill. Pixels outside the target are clipped.
// Thread contract: uses the face's FreeType objects, so the face's thread only.

#include <cstddef>
#include <cstdint>

#include "platform/text/FontFace.h"

namespace platform::text {

struct RgbaTarget {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;  // bytes per row
};

struct Paint {
    uint8_t r = 0, g = 0, b = 0, a = 255;  // straight (not premultiplied)
};

class GlyphPainter {
  public:
    // (penX, baselineY): the glyph origin in target pixels, y down.
    static bool Draw(FontFace& face, uint32_t glyph, double size, double penX, double baselineY,
                     const Paint& paint, const RgbaTarget& target, double strokeRadius = 0);
};

}  // namespace platform::text
