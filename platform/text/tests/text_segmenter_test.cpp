// Segmentation against the Unicode conformance files (Debian unicode-data).

#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/TextSegmenter.h"
#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

struct Case {
    int line = 0;
    std::string codes;  // the case's code points as written in the file
    std::string utf8;
    std::vector<size_t> breaks;  // byte offsets after 0
};

void AppendUtf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<Case> ReadCases(const std::string& path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const size_t hash = text.find('#');
        std::istringstream fields(text.substr(0, hash));
        Case c;
        c.line = number;
        std::string token;
        bool first = true;
        while (fields >> token) {
            if (token == "\xC3\xB7") {  // division sign: a break
                if (!first) c.breaks.push_back(c.utf8.size());
            } else if (token != "\xC3\x97") {  // multiplication sign: no break
                AppendUtf8(c.utf8, static_cast<char32_t>(std::stoul(token, nullptr, 16)));
                c.codes += (c.codes.empty() ? "" : " ") + token;
            }
            first = false;
        }
        if (!c.utf8.empty()) cases.push_back(std::move(c));
    }
    return cases;
}

TEST(TextSegmenterTest, GraphemeClustersPassTheConformanceFile) {
    const auto cases = ReadCases("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    ASSERT_GT(cases.size(), 500u);
    for (const Case& c : cases)
        EXPECT_EQ(TextSegmenter::GraphemeBoundaries(c.utf8), c.breaks)
            << "line " << c.line << ": " << c.codes;
}

TEST(TextSegmenterTest, LineBreaksPassTheConformanceFileLessIcuKnownFailures) {
    // The cases ICU 72 answers differently from the Unicode 15.0 file: a hyphen-minus, or a comma
    // or full stop before digits.
    const std::set<std::string> known = {
        "002D 0023",
        "002D 0308 0023",
        "002D 00A7",
        "002D 0308 00A7",
        "002D 50005",
        "002D 0308 50005",
        "002D 0E01",
        "002D 0308 0E01",
        "002C 0030",
        "002C 0308 0030",
        "0065 0071 0075 0061 006C 0073 0020 002E 0033 0035 0020 0063 0065 006E 0074 0073",
        "0061 002E 0032 0020",
        "0061 002E 0032 0020 0915",
        "0061 002E 0032 0020 672C",
        "0061 002E 0032 3000 672C",
        "0061 002E 0032 3000 307E",
        "0061 002E 0032 3000 0033",
        "0041 002E 0031 0020 BABB",
        "BD24 C5B4 002E 0020 0041 002E 0032 0020 BCFC",
        "BD10 C694 002E 0020 0041 002E 0033 0020 BABB",
        "C694 002E 0020 0041 002E 0034 0020 BABB",
        "0061 002E 0032 3000 300C",
    };
    const auto cases = ReadCases("/usr/share/unicode/auxiliary/LineBreakTest.txt");
    ASSERT_GT(cases.size(), 5000u);
    std::set<std::string> failed;
    for (const Case& c : cases) {
        std::vector<size_t> got;
        for (const LineBreak& b : TextSegmenter::LineBreaks(c.utf8)) got.push_back(b.offset);
        if (got == c.breaks) continue;
        failed.insert(c.codes);
        EXPECT_TRUE(known.count(c.codes)) << "line " << c.line << ": " << c.codes;
    }
    EXPECT_LE(failed.size(), known.size());
}

TEST(TextSegmenterTest, HardBreaksAndBadInput) {
    const auto breaks = TextSegmenter::LineBreaks("ab\ncd ef");
    ASSERT_EQ(breaks.size(), 3u);
    EXPECT_TRUE(breaks[0].mandatory);
    EXPECT_EQ(breaks[0].offset, 3u);
    EXPECT_FALSE(breaks[1].mandatory);
    EXPECT_EQ(breaks[1].offset, 6u);
    for (const std::string& bad :
         {std::string("\xC3"), std::string("a\xFF"), std::string("\xED\xA0\x80"),
          std::string("\xC0\xAF"), std::string()}) {
        EXPECT_TRUE(TextSegmenter::GraphemeBoundaries(bad).empty());
        EXPECT_TRUE(TextSegmenter::LineBreaks(bad).empty());
    }
}

// Grapheme boundaries of UTF-16 text from ICU's iterator run over all of it.
std::vector<size_t> IcuGraphemes(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", text.data(), static_cast<int32_t>(text.size()), &status),
        &ubrk_close);
    std::vector<size_t> out;
    if (U_FAILURE(status)) return out;
    ubrk_first(it.get());
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get()))
        out.push_back(static_cast<size_t>(b));
    return out;
}

// Letters and controls, which always break, with characters the rules join dropped in at random
// places (marks, joiners, regional indicators, Hangul jamo, CR LF, prepended and spacing marks,
// emoji modifiers, a lone surrogate): the UTF-16 form breaks plain stretches itself and hands the
// rest to ICU, so wherever the first joining character falls its answer must be ICU's over the
// whole text; the UTF-8 form gives the same boundaries in bytes.
TEST(TextSegmenterTest, GraphemeBoundariesOfMixedTextMatchIcuOverTheWholeText) {
    const std::vector<char32_t> plain = {'a',    ' ',    '.',     0x01,   0x7F,   0x0627,
                                         0x05D0, 0x4E2D, 0x1F600, 0x2067, 0x2069, 0x00E9};
    const std::vector<char32_t> joining = {
        '\r',   '\n',   0x0301,  0x200D, 0x1F1E6, 0x1F1EF, 0x1100, 0x1161,  0x11A8, 0xAC00,
        0x0600, 0x0903, 0x1F3FD, 0xFE0F, 0x094D,  0x0915,  0x0E33, 0xE0061, 0x200C, 0xD800};
    std::mt19937 random(29);
    std::vector<size_t> got;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        std::string utf8;
        std::vector<uint32_t> byteOfUnit;
        const int length = 1 + static_cast<int>(random() % 40);
        bool hasLoneSurrogate = false;
        for (int i = 0; i < length; ++i) {
            const bool join = random() % 5 == 0;
            const auto& pool = join ? joining : plain;
            const char32_t cp = pool[random() % pool.size()];
            hasLoneSurrogate = hasLoneSurrogate || cp == 0xD800;
            AppendUtf16(text, cp);
            if (cp != 0xD800) AppendUtf8(utf8, cp);
        }
        ASSERT_TRUE(TextSegmenter::GraphemeBoundaries(text, got));
        EXPECT_EQ(got, IcuGraphemes(text)) << "round " << round;
        if (hasLoneSurrogate) continue;
        Utf8ToUtf16(utf8, text, byteOfUnit);
        ASSERT_TRUE(TextSegmenter::GraphemeBoundaries(text, got));
        for (size_t& b : got) b = byteOfUnit[b];
        EXPECT_EQ(TextSegmenter::GraphemeBoundaries(utf8), got) << "round " << round;
    }
    EXPECT_TRUE(TextSegmenter::GraphemeBoundaries(std::u16string_view(), got));
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace platform::text
