// Analyze with the text's bidi content (as the layouter gathers it from its code point table) skips
// ICU only where ICU's answer is known: its levels and paragraphs always equal the full analysis.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/BidiRuns.h"
#include "platform/text/CodePointTable.h"
#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

BidiContent ContentOf(const std::u32string& text) {
    CodePointTable table;
    uint16_t flags = 0;
    for (char32_t cp : text) flags |= table.Get(cp).flags;
    return {(flags & CodePointTable::kBidiLeft) != 0, (flags & CodePointTable::kBidiRight) != 0,
            (flags & CodePointTable::kBidiComplex) != 0};
}

std::u16string Utf16(const std::u32string& text) {
    std::u16string out;
    for (char32_t cp : text) AppendUtf16(out, cp);
    return out;
}

void ExpectSameAsIcu(const std::u32string& text, TextDirection direction, const std::string& what) {
    const std::u16string utf16 = Utf16(text);
    const BidiLevels full = BidiRuns::Analyze(utf16, direction);
    const BidiLevels quick = BidiRuns::Analyze(utf16, direction, ContentOf(text));
    ASSERT_TRUE(full.ok) << what;
    EXPECT_EQ(quick.ok, full.ok) << what;
    EXPECT_EQ(quick.depthLimited, full.depthLimited) << what;
    EXPECT_EQ(quick.levels, full.levels) << what;
    ASSERT_EQ(quick.paragraphs.size(), full.paragraphs.size()) << what;
    for (size_t p = 0; p < full.paragraphs.size(); ++p)
        EXPECT_TRUE(quick.paragraphs[p].begin == full.paragraphs[p].begin &&
                    quick.paragraphs[p].end == full.paragraphs[p].end &&
                    quick.paragraphs[p].level == full.paragraphs[p].level)
            << what << ", paragraph " << p;
}

constexpr TextDirection kDirections[] = {TextDirection::kAuto, TextDirection::kLeftToRight,
                                         TextDirection::kRightToLeft};

TEST(BidiShortcutTest, MatchesIcuOnTextsOfOneDirectionAndOnOnesThatNeedTheFullAlgorithm) {
    const std::vector<std::u32string> texts = {
        U"Plain caption, (quoted) text - done.",
        U"\u05E9\u05DC\u05D5\u05DD, \u05E2\u05D5\u05DC\u05DD!\t\u05D8\u05D5\u05D1 (\u05D0) ",
        U"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
        U"\u0627\u0644\u0639\u0627\u0644\u0645",
        U"\u0301abc def",                 // a mark before any strong character
        U"\u0301\u05E9\u05DC",            // the same before right-to-left letters
        U"... !! ?? -- $ + ,",            // neutrals and separators only
        U"   ",                           // white space only
        U"abc \u05E9\u05DC def",          // both directions
        U"\u05E9\u05DC 123 $4.50",        // numbers
        U"abc\n\u05E9\u05DC",             // two paragraphs
        U"\u05E9\u05DC\u200D\u05E9",      // a boundary neutral
        U"\u2067\u05E9\u05DC\u2069 end",  // an isolate
        U"\u202Babc\u202C",               // an embedding
        U"\u0661\u0662 \u0627",           // Arabic digits
    };
    for (const std::u32string& text : texts)
        for (TextDirection direction : kDirections)
            ExpectSameAsIcu(text, direction,
                            "text " + std::to_string(&text - texts.data()) + ", direction " +
                                std::to_string(static_cast<int>(direction)));
}

TEST(BidiShortcutTest, MatchesIcuOnRandomMixesOfStrongNeutralAndOtherCharacters) {
    const std::vector<char32_t> left = {U'a', U'Z', 0x00E9, 0x4E2D};
    const std::vector<char32_t> right = {0x05D0, 0x05EA, 0x0627, 0x0645, 0x07C0};
    const std::vector<char32_t> neutral = {U' ', U'\t',  U'!',   U'(',   U',',  U'+',
                                           U'$', 0x0301, 0x064E, 0x00A0, 0x2014};
    const std::vector<char32_t> other = {U'1', 0x0661, U'\n', 0x200D, 0x202B, 0x2066, 0x2069};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        // Most rounds keep to one direction so the shortcut is taken; some add the other
        // direction or a class that needs the full algorithm.
        const bool rtl = round % 2 != 0;
        const int kind = round % 10;
        std::u32string text;
        const size_t length = 1 + random() % 24;
        for (size_t i = 0; i < length; ++i) {
            const unsigned pick = random() % 8;
            const auto& pool = pick < 3    ? (rtl ? right : left)
                               : pick < 7  ? neutral
                               : kind == 8 ? (rtl ? left : right)
                               : kind == 9 ? other
                                           : neutral;
            text += pool[random() % pool.size()];
        }
        for (TextDirection direction : kDirections)
            ExpectSameAsIcu(text, direction,
                            "round " + std::to_string(round) + ", direction " +
                                std::to_string(static_cast<int>(direction)));
    }
}

}  // namespace
}  // namespace platform::text
