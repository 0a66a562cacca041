#pragma once
// FreeTypeTextDelegate: the text generator delegate over the text stand-in (fontconfig, HarfBuzz,
// FreeType, ICU). One record per grapheme cluster, in text order, with its box in layout space
// (bottom-left origin, y up, pixels: a point is a pixel) from its first glyph's advance and the
// face's ascent and descent and, when that box is not empty, an RGBA premultiplied bitmap of the
// ink of all its glyphs, black coverage in alpha (emoji in their own colours). "First" is in
// logical order: in right-to-left text the base letter comes before its marks although it is drawn
// after them. The bitmap's place is the record's ink box (whole pixels of the text's frame: pens
// and baselines are rounded as they are drawn); a character without ink (a space) gets a blank
// bitmap of its box rounded up. Right-to-left and mixed text is laid out by the bidirectional
// algorithm; records stay in text order. A cluster whose first glyph has an empty box (a line
// feed, say) is left out; a cluster no glyph reaches keeps a record with a zero box and no pixels.
// Size fitting with a limit (both sides above 0): the largest factor f in [0.1, 1] at which the
// text at size 100 f, wrapped at the limit width, fits the limit height becomes the size; the text
// is then laid out 10000 pixels wide and, when wider or taller than the limit, shrunk once more by
// the smaller ratio. Alignment 2 centres lines, 4 right-aligns them.
// Bad input (empty or invalid UTF-8 text, size not above 0) answers a 0 x 0 result, no glyphs.
// Thread contract: stateless; every call uses its thread's font catalog, so any thread may call.

#include <memory>
#include <string>

#include "engine/model/TesqoTextDelegate.h"

namespace zerivo::nerbo {

class FreeTypeTextDelegate : public TesqoTextDelegate {
  public:
    std::shared_ptr<TextBitmapData> generateTextBitmap(const std::string& text,
                                                       const TextGeneratorParam& param) override;

    // The fitted size that a limit gives (the label fit alone), for tests and callers that lay out
    // themselves. 0 when the input is bad.
    static double LabelFitSize(const std::string& text, const TextGeneratorParam& param);
};

}  // namespace zerivo::nerbo
