#pragma once
// TextLayouter: lays UTF-8 text out in lines. Text is split into grapheme clusters; each cluster
// takes the colour emoji face when it holds an emoji-set character, else the primary face when
// that covers it, else fontconfig's fallback face. Runs of one face are shaped with HarfBuzz; lines
// break at hard breaks and, when a wrap width is given, greedily at ICU's line-break opportunities
// (a single word wider than the wrap width keeps a line of its own). Lines are aligned within the
// align width (the widest line when not given); trailing white space does not count.
// Coordinates: pixels, origin at the block's top-left, y down; a line's glyph x is the pen
// position from the line's left edge. Invalid UTF-8, empty text or a size not above 0 give an empty
// result. Time is linear in the text's length.
// Thread contract: uses its catalog, so one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/FontCatalog.h"

namespace platform::text {

struct TextStyle {
    std::string family;
    bool bold = false;
    bool italic = false;
    double size = 0;
};

enum class TextAlign { kLeft, kCenter, kRight };

struct TextCluster {
    size_t begin = 0;  // bytes
    size_t end = 0;
    size_t utf16Begin = 0;
    int utf16Length = 0;
    bool emoji = false;
    uint64_t codePoint = 0;  // UTF-16 units packed first highest; 0 beyond four units
    FontFace* face = nullptr;
};

struct PlacedGlyph {
    FontFace* face = nullptr;
    uint32_t glyph = 0;
    double x = 0;        // pen position from the line's left edge, offset included
    double yOffset = 0;  // upwards from the baseline
    double advance = 0;
    size_t cluster = 0;   // index into TextLayoutResult::clusters
    bool visible = true;  // false for line breaks: placed, never drawn
};

struct LayoutLine {
    double x = 0;  // left edge within the block
    double top = 0;
    double baseline = 0;  // from the block's top
    double ascent = 0;
    double descent = 0;
    double width = 0;
    std::vector<PlacedGlyph> glyphs;
};

struct TextLayoutResult {
    double width = 0;
    double height = 0;
    std::vector<LayoutLine> lines;
    std::vector<TextCluster> clusters;
};

class TextLayouter {
  public:
    explicit TextLayouter(FontCatalog& catalog) : catalog_(catalog) {}
    TextLayoutResult Layout(std::string_view utf8, const TextStyle& style, double wrapWidth,
                            TextAlign align, double alignWidth = 0);

  private:
    FontCatalog& catalog_;
};

}  // namespace platform::text
