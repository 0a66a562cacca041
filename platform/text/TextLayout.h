#pragma once
// TextLayouter: lays UTF-8 text out in lines. Text is split into grapheme clusters; each cluster
// takes the colour emoji face when it holds an emoji-set character, else the primary face when
// that covers it, else fontconfig's fallback face (a cluster made only of default-ignorable
// characters, a bidi mark say, keeps the previous cluster's face). The Unicode bidirectional
// algorithm (BidiRuns) gives every cluster an embedding level; runs of one level, script and face
// are shaped with HarfBuzz in their own direction and script. Lines break on logical order at hard
// breaks and, when a wrap width is given, greedily at ICU's line-break opportunities (a single
// word wider than the wrap width keeps a line of its own); each line is then reordered to visual
// order (rules L1, L2): trailing white space goes to the paragraph level, so it hangs past the
// line's end side (right of a left-to-right line, left of a right-to-left one) and does not count
// in its width. Lines are aligned within the align width (the widest line when not given).
// Coordinates: pixels, origin at the block's top-left, y down; a line's glyphs are in visual order,
// x the pen position from the line's left edge. Cluster indices stay logical.
// Bad input (empty text, invalid UTF-8, a size not above 0, text over kMaxTextBytes, no font) gives
// an empty result with its status, and a log line for all but empty text. Time is linear in the
// text's length.
// Thread contract: uses its catalog and keeps working buffers and per-character answers between
// calls, so one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/BidiRuns.h"
#include "platform/text/FontCatalog.h"

namespace platform::text {

struct TextStyle {
    std::string family;
    bool bold = false;
    bool italic = false;
    double size = 0;
    TextDirection direction = TextDirection::kAuto;  // paragraph direction
};

// kStart: the paragraph's start side (left for left-to-right paragraphs, right for right-to-left).
enum class TextAlign { kLeft, kCenter, kRight, kStart };

enum class LayoutStatus { kOk, kEmptyText, kBadSize, kInvalidUtf8, kTooLong, kNoFont };

struct TextCluster {
    size_t begin = 0;  // bytes
    size_t end = 0;
    size_t utf16Begin = 0;
    int utf16Length = 0;
    bool emoji = false;
    uint64_t codePoint = 0;  // UTF-16 units packed first highest; 0 beyond four units
    FontFace* face = nullptr;
};

// Ordered so the small members share a word: a layout holds one of these per glyph.
struct PlacedGlyph {
    FontFace* face = nullptr;
    uint32_t glyph = 0;
    bool visible = true;  // false for line breaks: placed, never drawn
    uint8_t level = 0;    // bidi level of its run: odd is right to left (glyphs of a cluster then
                          // lie in reverse logical order)
    double x = 0;         // pen position from the line's left edge, offset included
    double yOffset = 0;   // upwards from the baseline
    double advance = 0;
    size_t cluster = 0;  // index into TextLayoutResult::clusters
    double xOffset = 0;  // HarfBuzz's offset, included in x
};

// A run of one level, script and face within a line.
struct LineRun {
    size_t firstCluster = 0;  // logical cluster range
    size_t endCluster = 0;
    size_t firstGlyph = 0;  // range of LayoutLine::glyphs
    size_t endGlyph = 0;
    uint8_t level = 0;
    uint32_t script = 0;  // HarfBuzz script tag (ISO 15924) it was shaped with; 0 when none
};

struct LayoutLine {
    double x = 0;  // left edge within the block
    double top = 0;
    double baseline = 0;  // from the block's top
    double ascent = 0;
    double descent = 0;
    double width = 0;
    std::vector<PlacedGlyph> glyphs;  // visual order, left to right
    uint8_t level = 0;                // paragraph level: odd for a right-to-left paragraph
    std::vector<LineRun> runs;        // visual order, left to right
};

struct TextLayoutResult {
    double width = 0;
    double height = 0;
    std::vector<LayoutLine> lines;
    std::vector<TextCluster> clusters;
    LayoutStatus status = LayoutStatus::kOk;
    bool bidiDepthLimited = false;  // controls nested past level 125 were ignored
};

class TextLayouter {
  public:
    static constexpr size_t kMaxTextBytes = size_t{64} << 20;  // longer text is refused

    explicit TextLayouter(FontCatalog& catalog);
    ~TextLayouter();
    TextLayouter(const TextLayouter&) = delete;
    TextLayouter& operator=(const TextLayouter&) = delete;

    TextLayoutResult Layout(std::string_view utf8, const TextStyle& style, double wrapWidth,
                            TextAlign align, double alignWidth = 0);

  private:
    struct Scratch;  // working buffers, kept between calls

    FontCatalog& catalog_;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace platform::text
