#pragma once
// BidiRuns: the Unicode bidirectional algorithm over UTF-16 text, through ICU's ubidi. Analyze
// gives the resolved embedding level of every UTF-16 unit (rules up to I2, with L1 applied to
// white space before paragraph and segment separators and at each paragraph's end) and the
// paragraphs with their base levels. A paragraph's base level comes from its first strong
// character (left to right when it has none) unless the direction is forced. Explicit controls
// nested past the algorithm's limit (level 125) are ignored, as the algorithm says; the result
// then has `depthLimited` set. VisualOrder is rule L2 over the levels of a line's runs.
// On an ICU failure every unit gets the forced level (0 for auto) and `ok` is false.
// Given what the text holds (BidiContent), Analyze skips ICU when the answer is known: text with
// strong characters of one direction at most, none of the classes that need the full algorithm
// and a paragraph that takes that direction has every unit at the paragraph level.
// Thread contract: pure functions; each call owns its ICU object.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::text {

enum class TextDirection { kAuto, kLeftToRight, kRightToLeft };

struct BidiParagraph {
    size_t begin = 0;  // UTF-16 offsets, end exclusive
    size_t end = 0;
    uint8_t level = 0;  // odd: right to left
};

// Which bidi classes a text holds: strong left to right (L), strong right to left (R, AL), and
// any that needs the full algorithm (numbers, paragraph separators, boundary neutrals, explicit
// controls); the rest are neutrals and marks.
struct BidiContent {
    bool left = false;
    bool right = false;
    bool complex = false;
};

struct BidiLevels {
    std::vector<uint8_t> levels;  // one per UTF-16 unit
    std::vector<BidiParagraph> paragraphs;
    bool depthLimited = false;
    bool ok = true;
    // Base level of the paragraph holding the unit (the last paragraph's past the end).
    uint8_t ParagraphLevelAt(size_t utf16) const;
};

class BidiRuns {
  public:
    static constexpr int kMaxDepth = 125;

    static BidiLevels Analyze(std::u16string_view text, TextDirection direction);
    static BidiLevels Analyze(std::u16string_view text, TextDirection direction,
                              const BidiContent& content);
    // result[visual index] = logical index, for runs given by their levels in logical order.
    static std::vector<int32_t> VisualOrder(const std::vector<uint8_t>& levels);
    // The same into `order` (kept for its capacity); `levels` are clamped to the limit in place.
    static void VisualOrder(std::vector<uint8_t>& levels, std::vector<int32_t>& order);
    // True for what rule L1 moves to the paragraph level at a line's end: white space, segment and
    // paragraph separators, explicit embedding and isolate controls, boundary neutrals.
    static bool IsLineEndNeutral(char32_t cp);
};

}  // namespace platform::text
