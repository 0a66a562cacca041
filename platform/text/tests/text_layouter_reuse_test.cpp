// A layouter keeps working buffers and per-character answers between calls (some tied to the
// primary face): laid out after other texts, families and sizes, a text comes out as a fresh
// layouter lays it out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/FontCatalog.h"
#include "platform/text/TextLayout.h"

namespace platform::text {
namespace {

// Runs one long-lived layouter through a sequence of families, sizes and texts and compares each
// result with that of a layouter made for that text alone. This function walks both results from
// totals to clusters, lines, glyphs and runs, asserting equal counts before it indexes a level.
// Numbers are compared exactly, without tolerance, since equal input has to go through equal
// arithmetic; any difference therefore comes from something kept between calls.
void ExpectSameLayout(const TextLayoutResult& a, const TextLayoutResult& b,
                      const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bidiDepthLimited, b.bidiDepthLimited);
    ASSERT_EQ(a.clusters.size(), b.clusters.size());
    for (size_t i = 0; i < a.clusters.size(); ++i) {
        const TextCluster& x = a.clusters[i];
        const TextCluster& y = b.clusters[i];
        EXPECT_TRUE(x.begin == y.begin && x.end == y.end && x.utf16Begin == y.utf16Begin &&
                    x.utf16Length == y.utf16Length && x.emoji == y.emoji &&
                    x.codePoint == y.codePoint && x.face == y.face)
            << "cluster " << i;
    }
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (size_t l = 0; l < a.lines.size(); ++l) {
        const LayoutLine& x = a.lines[l];
        const LayoutLine& y = b.lines[l];
        EXPECT_TRUE(x.x == y.x && x.top == y.top && x.baseline == y.baseline &&
                    x.ascent == y.ascent && x.descent == y.descent && x.width == y.width &&
                    x.level == y.level)
            << "line " << l;
        ASSERT_EQ(x.glyphs.size(), y.glyphs.size()) << "line " << l;
        for (size_t g = 0; g < x.glyphs.size(); ++g) {
            const PlacedGlyph& p = x.glyphs[g];
            const PlacedGlyph& q = y.glyphs[g];
            EXPECT_TRUE(p.face == q.face && p.glyph == q.glyph && p.x == q.x &&
                        p.yOffset == q.yOffset && p.advance == q.advance &&
                        p.cluster == q.cluster && p.visible == q.visible &&
                        p.xOffset == q.xOffset && p.level == q.level)
                << "line " << l << " glyph " << g;
        }
        ASSERT_EQ(x.runs.size(), y.runs.size()) << "line " << l;
        for (size_t r = 0; r < x.runs.size(); ++r)
            EXPECT_TRUE(x.runs[r].firstCluster == y.runs[r].firstCluster &&
                        x.runs[r].endCluster == y.runs[r].endCluster &&
                        x.runs[r].firstGlyph == y.runs[r].firstGlyph &&
                        x.runs[r].endGlyph == y.runs[r].endGlyph &&
                        x.runs[r].level == y.runs[r].level && x.runs[r].script == y.runs[r].script)
                << "line " << l << " run " << r;
    }
}

TEST(TextLayouterReuseTest, LaysOutAsAFreshLayouterAfterOtherTextsFamiliesAndSizes) {
    // DejaVu Serif has no Arabic or Hebrew: after DejaVu Sans, which has, those clusters must go
    // back to a fallback face.
    const std::vector<std::string> families = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans"};
    // Between them the texts cover mixed directions, hard line breaks with trailing spaces, joined
    // emoji and scripts that need other faces, and an isolate, so each call follows one that
    // filled the buffers differently.
    const std::vector<std::string> texts = {
        "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 def \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
        "line one\r\nline two\nthree  ",
        "e\xCC\x81 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 "
        "\xED\x95\x9C\xEA\xB5\xAD \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6",
        "\xE2\x81\xA7\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12\xE2\x81\xA9 end.",
    };
    // Both layouters share the catalog because ExpectSameLayout compares faces by handle and not
    // by path.
    FontCatalog catalog;
    TextLayouter reused(catalog);
    // This makes 2 * 3 * 4 = 24 layouts on one layouter. Size 16 ends and size 40 begins with
    // DejaVu Sans, so the size also changes while the family stays.
    for (const double size : {16.0, 40.0})
        for (const std::string& family : families)
            for (const std::string& text : texts) {
                TextStyle style;
                style.family = family;
                style.size = size;
                const auto again = reused.Layout(text, style, 200, TextAlign::kStart);
                // Checked first, since two layouts that failed alike would compare as equal.
                ASSERT_EQ(again.status, LayoutStatus::kOk);
                const auto fresh =
                    TextLayouter(catalog).Layout(text, style, 200, TextAlign::kStart);
                ExpectSameLayout(again, fresh, family + " " + std::to_string(size) + ": " + text);
            }
}

}  // namespace
}  // namespace platform::text
