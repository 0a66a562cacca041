/*
 * Turns UTF-16 text into bidirectional embedding levels and paragraphs, and levels into visual
 * order, with ICU doing the resolving. Analyze has a short cut for text of one direction, which
 * the caller describes through BidiContent, and falls back to the full analysis otherwise. A
 * separate walk over the directional controls only reports whether nesting passed the limit; it
 * does not change the levels. On failure the result is still usable, with one level for the whole
 * text and ok set to false.
 */
#include "platform/text/BidiRuns.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

namespace platform::text {
namespace {

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// Whether explicit controls of the paragraph reach past the level limit: the directional status
// stack of rules X1-X8, with the overflow counters. An FSI counts as an LRI (its direction needs
// the isolate's first strong character and only matters for the report).
bool OverflowsDepth(std::u16string_view text, size_t begin, size_t end, uint8_t paraLevel) {
    // Each push raises the level by at most 2 from a paragraph level of at most 1, so the limit
    // takes at least 63 pushes (62 valid ones, then the one past it).
    const auto push = [](char16_t u) {
        // The two code points left out, U+202C and U+2069, close a level instead of opening one.
        // All of these fit in one UTF-16 unit, so counting units is enough.
        return (u >= 0x202A && u <= 0x202E && u != 0x202C) || (u >= 0x2066 && u <= 0x2068);
    };
    if (std::count_if(text.begin() + static_cast<std::ptrdiff_t>(begin),
                      text.begin() + static_cast<std::ptrdiff_t>(end), push) < 63)
        return false;
    struct Entry {
        uint8_t level;
        bool isolate;
    };
    // The first entry stands for the paragraph itself and is never popped, so back() always has
    // something to read.
    std::vector<Entry> stack{{paraLevel, false}};
    int overflowIsolates = 0;
    int overflowEmbeddings = 0;
    int validIsolates = 0;
    bool overflow = false;
    for (size_t i = begin; i < end;) {
        UChar32 cp = 0;
        U16_NEXT(text.data(), i, end, cp);
        const UCharDirection d = u_charDirection(cp);
        const bool rtl = d == U_RIGHT_TO_LEFT_EMBEDDING || d == U_RIGHT_TO_LEFT_OVERRIDE ||
                         d == U_RIGHT_TO_LEFT_ISOLATE;
        const bool isolate = d == U_LEFT_TO_RIGHT_ISOLATE || d == U_RIGHT_TO_LEFT_ISOLATE ||
                             d == U_FIRST_STRONG_ISOLATE;
        const bool embedding = d == U_LEFT_TO_RIGHT_EMBEDDING || d == U_RIGHT_TO_LEFT_EMBEDDING ||
                               d == U_LEFT_TO_RIGHT_OVERRIDE || d == U_RIGHT_TO_LEFT_OVERRIDE;
        if (isolate || embedding) {
            const int current = stack.back().level;
            // Right-to-left takes the next odd level and left-to-right the next even one: from 0
            // they give 1 and 2, from 1 they give 3 and 2.
            const int next = rtl ? (current + 1) | 1 : (current + 2) & ~1;
            // Once something has overflowed, later controls overflow as well, even if their own
            // level would fit, until the matching closers bring the counters back to zero.
            if (next <= BidiRuns::kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
                stack.push_back({static_cast<uint8_t>(next), isolate});
                validIsolates += isolate ? 1 : 0;
            } else {
                overflow = true;
                if (isolate) {
                    ++overflowIsolates;
                } else if (overflowIsolates == 0) {
                    // Embeddings inside an overflowed isolate are not counted, because their
                    // closers are skipped there too.
                    ++overflowEmbeddings;
                }
            }
        } else if (d == U_POP_DIRECTIONAL_ISOLATE) {
            if (overflowIsolates > 0) {
                --overflowIsolates;
            } else if (validIsolates > 0) {
                // Closing a valid isolate also ends the embeddings left open inside it, overflowed
                // or not. validIsolates above zero guarantees that the loop meets an isolate entry
                // before the stack runs out.
                overflowEmbeddings = 0;
                while (!stack.back().isolate) stack.pop_back();
                stack.pop_back();
                --validIsolates;
            }
        } else if (d == U_POP_DIRECTIONAL_FORMAT) {
            if (overflowIsolates > 0) continue;
            if (overflowEmbeddings > 0) {
                // This closer ends embeddings only, so it stops at an isolate's entry and at the
                // paragraph's own.
                --overflowEmbeddings;
            } else if (!stack.back().isolate && stack.size() > 1) {
                stack.pop_back();
            }
        }
    }
    return overflow;
}

}  // namespace

uint8_t BidiLevels::ParagraphLevelAt(size_t utf16) const {
    if (paragraphs.empty()) return 0;
    // Finds the first paragraph whose end lies beyond the offset, which relies on the paragraphs
    // being in text order. With ends 5 and 9, offset 4 is in the first and 5 in the second, while
    // 9 and beyond take the level of the last.
    auto it = std::upper_bound(paragraphs.begin(), paragraphs.end(), utf16,
                               [](size_t u, const BidiParagraph& p) { return u < p.end; });
    return it == paragraphs.end() ? paragraphs.back().level : it->level;
}

BidiLevels BidiRuns::Analyze(std::u16string_view text, TextDirection direction) {
    BidiLevels out;
    const uint8_t forced = direction == TextDirection::kRightToLeft ? 1 : 0;
    // Overwrites whatever was gathered so far, so a failure halfway through the paragraphs leaves
    // no partial list. Automatic direction falls back to level 0 here.
    const auto fail = [&] {
        out.ok = false;
        out.levels.assign(text.size(), forced);
        out.paragraphs.assign(1, {0, text.size(), forced});
        return out;
    };
    if (text.empty()) return out;
    // ICU takes lengths as int32_t, so a longer text is refused before the casts below.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return fail();
    UErrorCode status = U_ZERO_ERROR;
    // Sized for the text up front: an object that grows copies its arrays as it goes.
    std::unique_ptr<UBiDi, BidiCloser> bidi(
        ubidi_openSized(static_cast<int32_t>(text.size()), 0, &status));
    if (!bidi || U_FAILURE(status)) return fail();
    // With the default level ICU decides for each paragraph from its first strong character, and
    // takes left-to-right if there is none. A forced direction applies to all paragraphs alike.
    const UBiDiLevel paraLevel = direction == TextDirection::kAuto ? UBIDI_DEFAULT_LTR : forced;
    ubidi_setPara(bidi.get(), text.data(), static_cast<int32_t>(text.size()), paraLevel, nullptr,
                  &status);
    const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi.get(), &status) : nullptr;
    if (U_FAILURE(status) || !levels) return fail();
    // The array belongs to the ICU object, which is closed on return, so the levels are copied.
    out.levels.assign(levels, levels + text.size());
    const int32_t count = ubidi_countParagraphs(bidi.get());
    for (int32_t p = 0; p < count; ++p) {
        int32_t begin = 0;
        int32_t limit = 0;
        UBiDiLevel level = 0;
        ubidi_getParagraphByIndex(bidi.get(), p, &begin, &limit, &level, &status);
        if (U_FAILURE(status)) return fail();
        out.paragraphs.push_back(
            {static_cast<size_t>(begin), static_cast<size_t>(limit), static_cast<uint8_t>(level)});
        out.depthLimited = out.depthLimited || OverflowsDepth(text, static_cast<size_t>(begin),
                                                              static_cast<size_t>(limit), level);
    }
    return out;
}

BidiLevels BidiRuns::Analyze(std::u16string_view text, TextDirection direction,
                             const BidiContent& content) {
    // Without numbers, controls or separators, neutrals between strong characters of one
    // direction, and at the ends next to a paragraph of that direction, resolve to it (N1, N2).
    const bool rtl = direction == TextDirection::kRightToLeft ||
                     (direction == TextDirection::kAuto && content.right);
    // One character against the base direction is enough for the full analysis. Automatic text
    // with both directions gets there too: right makes rtl true, and left then rules out the short
    // cut.
    if (text.empty() || content.complex || (rtl ? content.left : content.right))
        return Analyze(text, direction);
    const uint8_t level = rtl ? 1 : 0;
    BidiLevels out;
    out.levels.assign(text.size(), level);
    out.paragraphs.assign(1, {0, text.size(), level});
    return out;
}

std::vector<int32_t> BidiRuns::VisualOrder(const std::vector<uint8_t>& levels) {
    // The other overload clamps its levels in place, so it gets a copy and the caller's stay as
    // they are.
    std::vector<uint8_t> clamped(levels);
    std::vector<int32_t> order;
    VisualOrder(clamped, order);
    return order;
}

// Fills order so that each visual position holds a logical index: levels 0, 1, 1, 0 give 0, 2, 1,
// 3. The levels passed in may be lowered on the way.
void BidiRuns::VisualOrder(std::vector<uint8_t>& levels, std::vector<int32_t>& order) {
    order.resize(levels.size());
    if (levels.empty()) return;
    // ICU refuses the whole array if one level is above this value, which would leave the order
    // unfilled.
    for (uint8_t& l : levels) l = std::min<uint8_t>(l, UBIDI_MAX_EXPLICIT_LEVEL + 1);
    static_assert(sizeof(UBiDiLevel) == sizeof(uint8_t));
    ubidi_reorderVisual(reinterpret_cast<const UBiDiLevel*>(levels.data()),
                        static_cast<int32_t>(levels.size()), order.data());
}

// Covers the characters that take the paragraph's level at the end of a line (rule L1), along with
// the embedding controls and boundary neutrals that may stand among them.
bool BidiRuns::IsLineEndNeutral(char32_t cp) {
    switch (u_charDirection(static_cast<UChar32>(cp))) {
        case U_WHITE_SPACE_NEUTRAL:
        case U_SEGMENT_SEPARATOR:
        case U_BLOCK_SEPARATOR:
        case U_BOUNDARY_NEUTRAL:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_RIGHT_TO_LEFT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE:
        case U_POP_DIRECTIONAL_ISOLATE:
            return true;
        default:
            return false;
    }
}

}  // namespace platform::text
