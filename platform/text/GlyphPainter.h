#pragma once
// GlyphPainter: draws one shaped glyph into RGBA8888 premultiplied pixels (bytes R, G, B, A, rows
// top down), composited "over" what is there. Outline glyphs are rasterised by FreeType from their
// unhinted outlines with pen and baseline snapped to whole pixels, sheared 15 degrees and then
// emboldened by size/24 (wider and taller, left and bottom edges kept) when their face asks for a
// synthetic style; colour bitmap glyphs (emoji) are scaled from their strike and keep
// their own colours (the paint's alpha still applies). A stroke radius above 0 draws the glyph's
// outline stroked that far on each side instead of the fill. Pixels outside the target are clipped.
// Pen and baseline round to whole pixels for every glyph, so a glyph's ink box (Measure) is the
// same wherever it is drawn: the pixels Draw may touch are exactly the ink box moved to the
// rounded pen. A bitmap that holds one glyph must cover that box, not the advance: left bearings,
// kerning overlaps, italic overhangs and descenders lie outside the advance box.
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

// Whole pixels relative to the glyph origin, y down: `top` is negative above the baseline.
struct InkBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

class GlyphPainter {
  public:
    // (penX, baselineY): the glyph origin in target pixels, y down.
    static bool Draw(FontFace& face, uint32_t glyph, double size, double penX, double baselineY,
                     const Paint& paint, const RgbaTarget& target, double strokeRadius = 0);

    // The box Draw inks for this glyph with its origin at (0, 0); empty for a glyph without
    // pixels (a space). False when the glyph cannot be rendered (then Draw draws nothing).
    static bool Measure(FontFace& face, uint32_t glyph, double size, InkBox& ink,
                        double strokeRadius = 0);
};

}  // namespace platform::text
