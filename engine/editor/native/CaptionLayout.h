#pragma once
// CaptionLayout: lays a caption's text out for distance-field drawing. The caption's text
// generator delegate draws the text at the reference size 72 (box = the caption's text limit in
// reference units); every glyph box is moved by the margin (16), grown by the field border (12
// when the render side has fragment depth, else 0) when it has pixels, and scaled to the caption's
// font size; the glyph bitmaps are replaced by their distance fields from the glyph cache, all
// requested before the first is waited for. A relayout draws the text again and moves the boxes
// of the caption's current glyphs, which keep their fields.
//
// Results: 0; kBadSize (-2) for a font size that is not a positive finite number or a text limit
// that is negative, not finite, too large, or set but below one reference pixel; kNoLayout (-1)
// when the delegate is missing or draws no glyph (the caption keeps its bitmap);
// kGlyphCountChanged (-4) when a relayout draws another number of glyphs (nothing changes).
//
// Thread contract: stateless; a caption is laid out by one thread at a time. The glyph cache may
// be shared by any number of threads.

#include <cstdint>
#include <string>

#include "engine/model/SdfManager.h"
#include "engine/model/TextBitmapData.h"
#include "engine/model/TextGeneratorParam.h"

namespace zerivo::nerbo {

class Caption;

class CaptionLayout {
  public:
    static constexpr int32_t kReferenceSize = 72;
    static constexpr float kMargin = 16.0f;
    static constexpr float kBorder = 12.0f;
    static constexpr int32_t kNoLayout = -1;
    static constexpr int32_t kBadSize = -2;
    static constexpr int32_t kGlyphCountChanged = -4;

    // The generation request for the caption's current font and text limit, and the scale from
    // reference units to the font size. The box is rounded up for a full layout and truncated for
    // a relayout.
    static int32_t MakeRequest(const Caption& caption, bool relayout, TextGeneratorParam* request,
                               float* scale);

    // Whether a glyph has pixels to turn into a field.
    static bool HasBitmap(const TextGlyph& glyph);

    // Moves every box by max(margin, border), grows boxes with pixels and their ink boxes by the
    // border in layout units (border x ink width / bitmap width of the first glyph), scales boxes,
    // ink boxes and the layout.
    static void ScaleGlyphLayout(TextBitmapData& layout, float margin, float border, float scale);

    // ScaleGlyphLayout, then every glyph with pixels gets its distance field from the cache.
    static void FetchGlyphSdfs(SdfManager& cache, const TextGeneratorParam& request,
                               TextBitmapData& layout, float margin, float border, float scale);

    // Full layout for a display of the given size; on 0 the caption holds the new bitmap.
    static int32_t Generate(Caption& caption, SdfManager& cache, float border, int32_t displayWidth,
                            int32_t displayHeight);

    // Positions only, at the caption's current font size.
    static int32_t Relayout(Caption& caption, float border);

    // The caption's description for logs and usage events: its fields as Caption::toString
    // gives them, without the text, and the font path cut to its base name.
    static std::string Describe(const Caption& caption);
};

}  // namespace zerivo::nerbo
