// Right-to-left and mixed-direction layout, checked against outside tools on the same font file:
// hb-shape for each run's glyphs, fribidi for the visual order, hb-view for the drawn pixels.

#include <gtest/gtest.h>
#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/FontCatalog.h"
#include "platform/text/GlyphPainter.h"
#include "platform/text/TextLayout.h"
#include "platform/text/TextSegmenter.h"
#include "platform/text/Utf8.h"
#include "platform/text/tests/support/TextReference.h"
#include "testing/TestKit.h"

namespace platform::text {
namespace {

// Lays out short strings, a wrapped paragraph, malformed UTF-8 and nested bidi controls, and
// compares the results with what command-line tools print or draw. Lay builds a new TextLayouter
// for each call; its result keeps clusters in text order and glyphs and runs in visual order, tied
// together by cluster index. Helpers bring both sides to one form before comparing: code point
// indices for order, 1/64 pixels for glyph metrics, black-on-white grey planes for pictures. The
// tests share only the font path, which has to be set before an outside tool is given it.
const char* const kArabic = "مرحبا بالعالم";
const char* const kHebrew = "שלום עולם";
const char* const kPersian = "سال ۱۴۰۲ و 2024";
const char* const kMixed = "abc שלום 123 def";
const char* const kArabicLatin = "قال hello لي";

class TextLayoutBidiTest : public testing::Test {
  protected:
    // The family must be the one Lay asks for: the outside tools read this file, and glyph numbers
    // can only be compared within one font.
    static void SetUpTestSuite() { font_ = FontCatalog::MatchFile("DejaVu Sans"); }

    // The layouter is a temporary, so nothing it caches carries over between calls. With the
    // default wrap of 0 the text stays on one line unless it holds a line feed, which the tests
    // that take lines[0] rely on.
    TextLayoutResult Lay(const std::string& text, double size = 72,
                         TextDirection direction = TextDirection::kAuto, double wrap = 0,
                         TextAlign align = TextAlign::kLeft) {
        TextStyle style;
        style.family = "DejaVu Sans";
        style.size = size;
        style.direction = direction;
        return TextLayouter(catalog_).Layout(text, style, wrap, align);
    }

    // Static because SetUpTestSuite runs once, before any fixture object exists.
    static std::string font_;
    FontCatalog catalog_;
};

std::string TextLayoutBidiTest::font_;

// Counts the bytes before `byte` that are not UTF-8 continuation bytes (10xxxxxx), so each
// character counts once, at its lead byte. In a Hebrew word of two-byte letters, byte 4 gives
// index 2. `byte` must be at most text.size().
size_t CodePointIndex(const std::string& text, size_t byte) {
    size_t n = 0;
    for (size_t i = 0; i < byte; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

// kAuto adds no flag, which leaves fribidi to find the paragraph direction from the text itself.
std::string DirectionFlag(TextDirection d) {
    return d == TextDirection::kRightToLeft   ? " --rtl"
           : d == TextDirection::kLeftToRight ? " --ltr"
                                              : "";
}

// fribidi's visual-to-logical map of one line (code point indices).
std::vector<size_t> FribidiOrder(const std::string& text, TextDirection direction) {
    testkit::TempDir dir;
    const std::string file = dir.File("line.txt");
    testkit::WriteFileText(file, text);
    // --vtol prints the index map and --novisual drops the reordered text, so the output starts
    // with numbers. --nobreak keeps fribidi from wrapping the line at its own width, which would
    // split the map.
    const auto run =
        testkit::RunCommand("fribidi --novisual --vtol --nopad --nobreak" +
                            DirectionFlag(direction) + " " + testkit::ShellQuote(file));
    std::vector<size_t> order;
    std::istringstream in(run.output);
    // Reading stops at the first thing that is not a number. Output without numbers gives an empty
    // order, which cannot equal the order of a line that has glyphs.
    for (size_t i; in >> i;) order.push_back(i);
    return order;
}

// The marks LRM, RLM and ALM, then the embeddings and overrides with their PDF (U+202A to U+202E),
// then the isolates with their PDI (U+2066 to U+2069).
bool IsBidiControl(char32_t cp) {
    return cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The code point indices of a visual order, less bidi controls (whose levels the algorithm leaves
// to the implementation), relative to `first`.
std::vector<size_t> WithoutControls(const std::string& text, const std::vector<size_t>& order) {
    std::vector<char32_t> cps;
    // DecodeUtf8 moves pos past the character it reads; the loop has no other step. cps then has
    // one entry per code point, so the indices in `order` can look up their character directly.
    for (size_t pos = 0; pos < text.size();) cps.push_back(DecodeUtf8(text, pos));
    std::vector<size_t> out;
    // An index past the end of the text is dropped as well, so cps is never read out of range.
    for (size_t i : order)
        if (i < cps.size() && !IsBidiControl(cps[i])) out.push_back(i);
    return out;
}

// Our visual order of a line: the clusters of its glyphs left to right, as code point indices of
// `text` (the line's substring starting at byte `from`).
std::vector<size_t> OurOrder(const TextLayoutResult& r, const LayoutLine& line,
                             const std::string& text, size_t from) {
    std::vector<size_t> order;
    for (size_t k = 0; k < line.glyphs.size(); ++k) {
        const size_t c = line.glyphs[k].cluster;
        // A cluster drawn with several glyphs, such as a letter and its mark, is listed once. Only
        // the neighbour is compared, so this counts on a cluster's glyphs standing side by side.
        if (k > 0 && line.glyphs[k - 1].cluster == c) continue;
        const TextCluster& cl = r.clusters[c];
        std::vector<size_t> cps;  // a cluster of several code points reads in its run's direction
        // Subtracting the index of `from` makes the result count from the line's start, as
        // fribidi's map does when it is given the line alone.
        for (size_t pos = cl.begin; pos < cl.end; DecodeUtf8(text, pos))
            cps.push_back(CodePointIndex(text, pos) - CodePointIndex(text, from));
        // Odd levels run right to left. A ligature over code points 4 and 5 in such a run is
        // listed as 5, 4, which is how fribidi, knowing nothing of ligatures, orders them.
        if (line.glyphs[k].level & 1) std::reverse(cps.begin(), cps.end());
        order.insert(order.end(), cps.begin(), cps.end());
    }
    return order;
}

// Direction is always passed, so hb-shape never guesses it; a script of 0 leaves the script to its
// guess. Glyphs come back as numbers and clusters as byte offsets into `text`. Output that is not
// JSON leaves a document that is no array, which the caller has to test for.
rapidjson::Document HbShape(const std::string& font, const std::string& text, bool rtl,
                            uint32_t script, double size) {
    // The font size goes in as 64ths of a pixel: 72 becomes 4608, and an advance printed as 2832
    // means 44.25 pixels.
    std::string command = "hb-shape --no-glyph-names --utf8-clusters -O json --font-size=" +
                          std::to_string(static_cast<int>(size * 64)) +
                          (rtl ? " --direction=rtl" : " --direction=ltr");
    if (script != 0) {
        // hb_tag_to_string writes four characters and no terminator; the fifth, zeroed element
        // ends the string.
        char tag[5] = {};
        hb_tag_to_string(script, tag);
        command += std::string(" --script=") + tag;
    }
    const auto run = testkit::RunCommand(command + " " + testkit::ShellQuote(font) + " " +
                                         testkit::ShellQuote(text));
    rapidjson::Document doc;
    doc.Parse(run.output.c_str());
    return doc;
}

// Each run of each line against hb-shape of the run's substring in the run's direction and script
// (at 64 times the size, so that its integers are our 1/64 pixels).
void ExpectRunsMatchHbShape(const TextLayoutResult& r, const std::string& text,
                            const std::string& font, double size) {
    for (const LayoutLine& line : r.lines) {
        // The pen starts where the first glyph's does, not at 0, because a line can begin left of
        // 0 with a hanging space. Taking xOffset away turns a glyph's drawn position back into its
        // pen position.
        double pen = line.glyphs.empty() ? 0 : line.glyphs.front().x - line.glyphs.front().xOffset;
        for (const LineRun& run : line.runs) {
            const size_t from = r.clusters[run.firstCluster].begin;
            // endCluster is one past the run's last cluster, so a run needs at least one cluster.
            // Clusters are in text order, which makes this range one contiguous substring even
            // where the run is drawn right to left.
            const size_t to = r.clusters[run.endCluster - 1].end;
            const std::string part = text.substr(from, to - from);
            if (part == "\n" || part == "\r") continue;  // no text for hb-shape: checked apart
            SCOPED_TRACE("run \"" + part + "\" level " + std::to_string(run.level));
            const rapidjson::Document doc = HbShape(font, part, run.level & 1, run.script, size);
            ASSERT_TRUE(doc.IsArray());
            // Checked before the loop, which uses k to index both the JSON array and the line's
            // glyphs.
            ASSERT_EQ(doc.Size(), run.endGlyph - run.firstGlyph);
            for (size_t k = 0; k < doc.Size(); ++k) {
                const auto& ref = doc[static_cast<unsigned>(k)];
                const PlacedGlyph& g = line.glyphs[run.firstGlyph + k];
                EXPECT_EQ(g.face->path(), font);
                EXPECT_EQ(g.glyph, ref["g"].GetUint()) << k;
                EXPECT_EQ(std::lround(g.advance * 64), ref["ax"].GetInt()) << k;
                EXPECT_EQ(std::lround(g.xOffset * 64), ref["dx"].GetInt()) << k;
                EXPECT_EQ(std::lround(g.yOffset * 64), ref["dy"].GetInt()) << k;
                // hb-shape sees only the run's substring and counts bytes from its start, so
                // `from` is added to get back to offsets in the whole text.
                EXPECT_EQ(r.clusters[g.cluster].begin, from + ref["cl"].GetUint()) << k;
                EXPECT_NEAR(g.x, pen + g.xOffset, 1e-9) << k;  // left to right, no gaps
                // The pen is carried from one run into the next, so a gap or overlap between runs
                // fails as well as one inside a run.
                pen += g.advance;
            }
        }
    }
}

// A string with the direction asked for and what must come out: paragraphLevel is 0 for a
// left-to-right paragraph and 1 for a right-to-left one.
struct ShapeCase {
    const char* name;
    const char* text;
    TextDirection direction;
    uint8_t paragraphLevel;
    size_t runs;  // visual runs on the line
};

TEST_F(TextLayoutBidiTest, RunsMatchHbShapeAndVisualOrderMatchesFribidi) {
    ASSERT_FALSE(font_.empty());
    // Runs split where either level or script changes. Forced right to left, kMixed gives six:
    // "abc" at level 2, its space at level 1 with the Latin script, the Hebrew word with its
    // space, "123" at level 2, a space at level 1, "def" at level 2.
    const ShapeCase cases[] = {
        {"arabic", kArabic, TextDirection::kAuto, 1, 1},
        {"hebrew", kHebrew, TextDirection::kAuto, 1, 1},
        // digits (level 2) between Arabic words (level 1)
        {"persian digits", kPersian, TextDirection::kAuto, 1, 4},
        // Latin, Hebrew with its space, digits at level 2, the space before "def", Latin
        {"mixed", kMixed, TextDirection::kAuto, 0, 5},
        // the space after "hello" takes its script, so runs split there
        {"arabic with latin", kArabicLatin, TextDirection::kAuto, 1, 4},
        {"mixed forced rtl", kMixed, TextDirection::kRightToLeft, 1, 6},
        {"hebrew forced ltr", kHebrew, TextDirection::kLeftToRight, 0, 1},
        {"latin only", "plain text", TextDirection::kAuto, 0, 1},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TextLayoutResult r = Lay(c.text, 72, c.direction);
        ASSERT_EQ(r.status, LayoutStatus::kOk);
        ASSERT_EQ(r.lines.size(), 1u);
        const LayoutLine& line = r.lines[0];
        EXPECT_EQ(line.level, c.paragraphLevel);
        EXPECT_EQ(line.runs.size(), c.runs);
        ExpectRunsMatchHbShape(r, c.text, font_, 72);
        // The text is a single line, so it starts at byte 0. fribidi gets the same direction as
        // the layout, because another paragraph level would give another order.
        EXPECT_EQ(OurOrder(r, line, c.text, 0), FribidiOrder(c.text, c.direction));
        double sum = 0;
        for (const PlacedGlyph& g : line.glyphs) sum += g.advance;
        EXPECT_NEAR(line.width, sum, 1e-9);  // no trailing space in these
    }
    // The faults this layout mends: Arabic is not shaped left to right (11 glyphs with lam-alef
    // ligatures), Hebrew does not come out in reverse order.
    const TextLayoutResult arabic = Lay(kArabic);
    // One glyph for each of the 13 code points. The second word holds alef followed by lam twice;
    // read backwards each pair becomes lam-alef and joins into one glyph, hence 11 when shaped the
    // wrong way.
    EXPECT_EQ(arabic.lines[0].glyphs.size(), 13u);
    const TextLayoutResult hebrew = Lay(kHebrew);
    // The leftmost glyph has to belong to the last letter of the text.
    EXPECT_EQ(hebrew.lines[0].glyphs.front().cluster, hebrew.clusters.size() - 1);
}

TEST_F(TextLayoutBidiTest, CursorMapsStayLogical) {
    // A supplementary character inside right-to-left text: byte and UTF-16 offsets of each
    // cluster follow the text, whatever the visual order.
    const std::string text = "שלום \xF0\x9F\x98\x80 עולם abc";
    const TextLayoutResult r = Lay(text, 40);
    ASSERT_EQ(r.status, LayoutStatus::kOk);
    size_t utf16 = 0;
    size_t byte = 0;
    // Clusters must join without gaps in either unit. The emoji starts at byte 9 and UTF-16 offset
    // 5; it takes four bytes but two UTF-16 units, so the next cluster starts at 13 and 7.
    for (const TextCluster& c : r.clusters) {
        EXPECT_EQ(c.begin, byte);
        EXPECT_EQ(c.utf16Begin, utf16);
        byte = c.end;
        utf16 += static_cast<size_t>(c.utf16Length);
    }
    EXPECT_EQ(byte, text.size());
    // Every cluster needs at least one glyph, or a cursor placed on it would have no position on
    // the line.
    std::vector<int> seen(r.clusters.size(), 0);
    for (const LayoutLine& line : r.lines)
        for (const PlacedGlyph& g : line.glyphs) ++seen[g.cluster];
    for (size_t c = 0; c < seen.size(); ++c) EXPECT_GE(seen[c], 1) << c;
}

// FT_Library and FT_Face are plain pointers that FreeType must free itself, so these deleters let
// unique_ptr own them.
struct FtLibraryCloser {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FtFaceCloser {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// A layout's single line as hb-view draws it: outlines unhinted at their exact (fractional) pen
// positions, black over white, `margin` around, baseline at margin + ascent. Gray samples.
std::vector<uint8_t> RenderUnhinted(const TextLayoutResult& r, double size, int width, int height,
                                    int margin) {
    std::vector<double> ink(static_cast<size_t>(width) * height, 0.0);
    // Declared before `face` so that it is destroyed after it: FT_Done_FreeType also frees the
    // library's open faces, and a later FT_Done_Face would touch freed memory.
    std::unique_ptr<FT_LibraryRec_, FtLibraryCloser> library;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) == 0) library.reset(lib);
    std::unique_ptr<FT_FaceRec_, FtFaceCloser> face;
    const LayoutLine& line = r.lines[0];
    for (const PlacedGlyph& g : line.glyphs) {
        if (!library || !g.visible) continue;
        // The face is opened once, from the first visible glyph, and serves all the others, so the
        // line must be set in a single font.
        if (!face) {
            FT_Face f = nullptr;
            if (FT_New_Face(library.get(), g.face->path().c_str(), 0, &f) != 0) continue;
            face.reset(f);
            // At 72 dpi a point is a pixel, so the size in 64ths of a point is the size in 64ths
            // of a pixel.
            FT_Set_Char_Size(face.get(), 0, std::lround(size * 64), 72, 72);
        }
        const double x = margin + line.x + g.x;
        // Layout y grows downwards while yOffset points up, hence the minus.
        const double y = margin + line.baseline - g.yOffset;
        if (FT_Load_Glyph(face.get(), g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        // Only the fraction of the pen goes into the outline; the whole part is added to the
        // bitmap's position below. A pen at x = 20.25 shifts the outline by 16/64 and places it
        // from pixel 20. The y shift is negated because FreeType's y axis points up.
        FT_Outline_Translate(&slot->outline, std::lround((x - std::floor(x)) * 64),
                             -std::lround((y - std::floor(y)) * 64));
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bm = slot->bitmap;
        for (unsigned row = 0; row < bm.rows; ++row)
            for (unsigned col = 0; col < bm.width; ++col) {
                const int px = static_cast<int>(std::floor(x)) + slot->bitmap_left + col;
                const int py = static_cast<int>(std::floor(y)) - slot->bitmap_top + row;
                // Ink outside the picture is cut off, so a narrow margin loses glyph edges instead
                // of writing out of bounds.
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                double& d = ink[static_cast<size_t>(py) * width + px];
                // Overlapping glyphs are combined as layers rather than summed: two half-covered
                // samples give 0.5 + 0.5 * 0.5 = 0.75. The result never passes 1, so the
                // conversion to bytes below cannot go negative.
                d = d + bm.buffer[row * bm.pitch + col] / 255.0 * (1 - d);
            }
    }
    std::vector<uint8_t> gray(ink.size());
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = static_cast<uint8_t>(std::lround(255 * (1 - ink[i])));
    return gray;
}

// The same line through the painter the product draws with (pens on whole pixels).
std::vector<uint8_t> RenderPainted(const TextLayoutResult& r, double size, int width, int height,
                                   int margin) {
    // The target starts fully transparent, so the alpha left after drawing is taken as the ink.
    // Colour is not read, and 255 minus alpha gives black on white like the other pictures.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    const RgbaTarget target{rgba.data(), width, height, static_cast<size_t>(width) * 4};
    const LayoutLine& line = r.lines[0];
    for (const PlacedGlyph& g : line.glyphs)
        if (g.visible)
            GlyphPainter::Draw(*g.face, g.glyph, size, margin + line.x + g.x,
                               margin + line.baseline - g.yOffset, Paint{}, target);
    std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(255 - rgba[i * 4 + 3]);
    return gray;
}

// Stacks two planes of the same size in one binary PGM, which is why the header gives twice the
// height. Both must hold width * height samples, or the data will not fit the header.
void WritePgmPair(const std::string& path, const std::vector<uint8_t>& top,
                  const std::vector<uint8_t>& bottom, int width, int height) {
    std::string pgm = "P5 " + std::to_string(width) + " " + std::to_string(2 * height) + " 255\n";
    pgm.append(top.begin(), top.end());
    pgm.append(bottom.begin(), bottom.end());
    testkit::WriteFileText(path, pgm);
}

// hb-view's picture of `text` (testsupport::HbView, white on black) as this file's pictures are:
// black on white.
testsupport::GreyImage HbViewBlackOnWhite(const std::string& font, const char* text, int size,
                                          int margin) {
    testsupport::GreyImage image = testsupport::HbView(font, text, size, margin);
    // Both pictures must have the same polarity before they are compared sample by sample. An
    // empty image, hb-view's failure, stays empty for the caller to catch.
    for (uint8_t& v : image.pixels) v = static_cast<uint8_t>(255 - v);
    return image;
}

TEST_F(TextLayoutBidiTest, DrawnLineMatchesHbView) {
    const int kMargin = 16;
    int index = 0;
    for (const char* text : {kArabic, kHebrew}) {
        SCOPED_TRACE(text);
        testkit::TempDir dir;
        const TextLayoutResult r = Lay(text);
        ASSERT_EQ(r.lines.size(), 1u);

        // Placement: hb-view positions glyphs on whole units of its size, so it draws 8 times
        // larger (whole eighths of a pixel), averaged down to the layout's size; drawn the way
        // hb-view draws, the layout gives that picture.
        const testsupport::GreyImage big = HbViewBlackOnWhite(font_, text, 576, 8 * kMargin);
        ASSERT_FALSE(big.empty());
        // The division drops a remainder of up to 7 pixels and the crop below removes the same
        // ones. Scaling is then exactly 8 to 1, each sample the mean of an 8 by 8 block; any other
        // ratio would blur and shift the reference.
        const int width = big.width / 8, height = big.height / 8;
        ASSERT_TRUE(testkit::WriteFileBytes(dir.File("hb-view.gray"), big.pixels));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f rawvideo -pix_fmt gray -s " + std::to_string(big.width) + "x" +
            std::to_string(big.height) + " -i " + testkit::ShellQuote(dir.File("hb-view.gray")) +
            " -vf crop=" + std::to_string(width * 8) + ":" + std::to_string(height * 8) +
            ":0:0,scale=" + std::to_string(width) + ":" + std::to_string(height) +
            ":flags=area -f rawvideo -pix_fmt gray " + testkit::ShellQuote(dir.File("ref.gray"))));
        const auto ref = testkit::ReadFileBytes(dir.File("ref.gray"));
        ASSERT_EQ(ref.size(), static_cast<size_t>(width) * height);
        // A pixel of slack covers hb-view's rounding of its picture size and the remainder dropped
        // above.
        EXPECT_NEAR(r.lines[0].width + 2 * kMargin, width, 1.0);
        const auto exact = RenderUnhinted(r, 72, width, height, kMargin);
        const double placed = testkit::Psnr(exact.data(), ref.data(), ref.size());

        // Drawing: the product's painter (pens on whole pixels) against hb-view at the same size.
        const testsupport::GreyImage same = HbViewBlackOnWhite(font_, text, 72, kMargin);
        ASSERT_FALSE(same.empty());
        const auto painted = RenderPainted(r, 72, same.width, same.height, kMargin);
        const double drawn = testkit::Psnr(painted.data(), same.pixels.data(), same.pixels.size());
        std::printf("%s against hb-view: %.1f dB placed, %.1f dB painted\n", text, placed, drawn);
        // The key carries the index because a second value recorded under the same key would
        // replace the first.
        RecordProperty("psnr_placed_" + std::to_string(index), std::to_string(placed));
        RecordProperty("psnr_painted_" + std::to_string(index), std::to_string(drawn));
        // With 8-bit samples, 40 dB is a root mean square difference of 2.55 levels over the whole
        // picture, white margin included.
        EXPECT_GE(placed, 40.0);
        EXPECT_GE(drawn, 40.0);
        // If both comparisons fail, only the placement pair is written. The name is relative, so
        // the picture goes to the working directory and not into the test's temporary folder.
        if (placed < 40.0 || drawn < 40.0) {
            const std::string out = "text_layout_bidi_hb_view_" + std::to_string(index) + ".pgm";
            if (placed < 40.0) {
                WritePgmPair(out, exact, ref, width, height);
            } else {
                WritePgmPair(out, painted, same.pixels, same.width, same.height);
            }
            std::printf("ours above, hb-view below: %s\n", out.c_str());
        }
        ++index;
    }
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(TextLayoutBidiTest, LongArabicParagraphBreaksAtOpportunitiesAlignedRight) {
    const char* const words[] = {"مرحبا",   "بالعالم", "هذا", "نص",    "طويل",  "video",
                                 "للتجربة", "2024",    "مع",  "كلمات", "عربية", "كثيرة"};
    std::string text;
    // Six rounds of the twelve words with single spaces between them and none at either end, so
    // only the last line has no space to hang.
    for (int i = 0; i < 72; ++i) text += std::string(i ? " " : "") + words[i % 12];
    const double wrap = 500;
    // In a right-to-left paragraph the start edge is the right one, so both alignments must meet
    // the same expectations.
    for (TextAlign align : {TextAlign::kStart, TextAlign::kRight}) {
        const TextLayoutResult r = Lay(text, 32, TextDirection::kAuto, wrap, align);
        ASSERT_EQ(r.status, LayoutStatus::kOk);
        ASSERT_GT(r.lines.size(), 4u);
        std::vector<size_t> opportunities;
        // The offsets must be ascending, since they are searched with binary_search below.
        for (const LineBreak& b : TextSegmenter::LineBreaks(text))
            opportunities.push_back(b.offset);
        if (align == TextAlign::kStart) ExpectRunsMatchHbShape(r, text, font_, 32);
        size_t next = 0;  // lines cover the clusters in order
        for (size_t l = 0; l < r.lines.size(); ++l) {
            SCOPED_TRACE("line " + std::to_string(l));
            const LayoutLine& line = r.lines[l];
            // Glyphs are in visual order, so the line's first and last clusters are found as the
            // minimum and maximum and not read from its ends.
            size_t first = r.clusters.size();
            size_t last = 0;
            for (const PlacedGlyph& g : line.glyphs) {
                first = std::min(first, g.cluster);
                last = std::max(last, g.cluster);
            }
            ASSERT_EQ(first, next);
            next = last + 1;
            const size_t from = r.clusters[first].begin;
            const size_t to = r.clusters[last].end;
            if (l > 0)
                EXPECT_TRUE(std::binary_search(opportunities.begin(), opportunities.end(), from));
            // The level belongs to the paragraph, whose first letter is Arabic, and holds even for
            // a line that begins with "video" or "2024".
            EXPECT_EQ(line.level, 1);
            EXPECT_LE(line.width, wrap);
            EXPECT_NEAR(line.x + line.width, r.width, 1e-9);  // right-aligned
            const std::string part = text.substr(from, to - from);
            // The direction is forced here: given alone, a line that begins with "video" would be
            // taken by fribidi for left-to-right.
            EXPECT_EQ(OurOrder(r, line, text, from),
                      FribidiOrder(part, TextDirection::kRightToLeft));
            // The breaking space hangs at the visual left; the words end flush right.
            const PlacedGlyph& back = line.glyphs.back();
            EXPECT_NEAR(back.x - back.xOffset + back.advance, line.width, 1e-9);
            if (l + 1 < r.lines.size()) {
                EXPECT_EQ(line.glyphs.front().cluster, last);
                EXPECT_EQ(text[r.clusters[last].begin], ' ');
                // The space lies wholly left of 0 and is not part of line.width: with an advance
                // of 10 it sits at x = -10 and ends at 0.
                EXPECT_NEAR(line.glyphs.front().x + line.glyphs.front().advance, 0, 1e-9);
                // and the next line's first word did not fit
                double word = 0;
                // Adds up the advances of the next line's glyphs from its first cluster to the
                // next space, which is the width of its first word.
                for (size_t c = last + 1; c < r.clusters.size() && text[r.clusters[c].begin] != ' ';
                     ++c)
                    for (const PlacedGlyph& g : r.lines[l + 1].glyphs)
                        if (g.cluster == c) word += g.advance;
                EXPECT_GT(line.width + line.glyphs.front().advance + word, wrap);
            }
        }
        EXPECT_EQ(next, r.clusters.size());
    }
}

TEST_F(TextLayoutBidiTest, BadInputGivesAStatusAndALogLine) {
    struct Case {
        const char* name;
        std::string text;
        double size;
        LayoutStatus status;
        const char* log;  // expected in the log line; null for none
    };
    // The length case is one byte over kMaxTextBytes, the shortest text that must be refused.
    // Empty text has its own status but counts as no error, so nothing may be logged for it.
    const Case cases[] = {
        {"unpaired high surrogate", "ab\xED\xA0\x80", 72, LayoutStatus::kInvalidUtf8, "UTF-8"},
        {"unpaired low surrogate", "\xED\xB0\x80 \xD7\xA9", 72, LayoutStatus::kInvalidUtf8,
         "UTF-8"},
        {"stray continuation byte", "\x80", 72, LayoutStatus::kInvalidUtf8, "UTF-8"},
        {"overlong slash", "\xC0\xAF", 72, LayoutStatus::kInvalidUtf8, "UTF-8"},
        {"truncated sequence", "\xD7", 72, LayoutStatus::kInvalidUtf8, "UTF-8"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 72, LayoutStatus::kInvalidUtf8, "UTF-8"},
        {"size 0", "abc", 0, LayoutStatus::kBadSize, "size"},
        {"negative size", "abc", -3, LayoutStatus::kBadSize, "size"},
        {"too long", std::string(TextLayouter::kMaxTextBytes + 1, 'a'), 12, LayoutStatus::kTooLong,
         "longer"},
        {"empty", "", 72, LayoutStatus::kEmptyText, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture encloses the one Lay call, so the log holds nothing from other cases.
        // GetCapturedStderr ends it, which has to happen before the next case starts another.
        testing::internal::CaptureStderr();
        const TextLayoutResult r = Lay(c.text, c.size);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, c.status);
        // A refused text must leave no partial layout behind that a caller could draw.
        EXPECT_TRUE(r.lines.empty());
        EXPECT_TRUE(r.clusters.empty());
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(TextLayoutBidiTest, LoneCombiningMarksAreShapedAsHarfBuzzDoes) {
    // The qamats literal is split before "abc" because a, b and c are hex digits and would be read
    // as part of the \xB8 escape.
    for (const char* text : {"\xCC\x81",  // acute accent alone
                             "\xD9\x8E",  // fatha alone
                             "\xD6\xB8"
                             "abc",                          // qamats before Latin
                             "abc\n\xD9\x91\xD8\xA8",        // shadda starting a line, then beh
                             "\xD9\x91\xD9\x91\xD9\x91",     // three shaddas
                             "\xD8\xA8\xD9\x90\xD8\xAA"}) {  // beh with kasra, teh
        SCOPED_TRACE(text);
        const TextLayoutResult r = Lay(text, 48);
        ASSERT_EQ(r.status, LayoutStatus::kOk);
        ASSERT_FALSE(r.lines.empty());
        ExpectRunsMatchHbShape(r, text, font_, 48);
        for (const LayoutLine& line : r.lines)
            for (const PlacedGlyph& g : line.glyphs) {
                ASSERT_LT(g.cluster, r.clusters.size());
                // A mark without a base letter is still drawn; the line feed is the only cluster
                // here whose glyph is hidden.
                EXPECT_EQ(g.visible, text[r.clusters[g.cluster].begin] != '\n');
            }
    }
}

// depthLimited says whether the controls nest deeper than the bidi algorithm allows, which the
// layout must both flag and log.
struct ControlCase {
    const char* name;
    std::string text;
    TextDirection direction;
    bool depthLimited;
};

TEST_F(TextLayoutBidiTest, BidiControlsOrderAsFribidiAndDeepNestingIsLogged) {
    // These are U+202A to U+202E and U+2066 to U+2069 in UTF-8, the two ranges that IsBidiControl
    // tests.
    const std::string lro = "\xE2\x80\xAD", rlo = "\xE2\x80\xAE", pdf = "\xE2\x80\xAC";
    const std::string lre = "\xE2\x80\xAA", rle = "\xE2\x80\xAB";
    const std::string lri = "\xE2\x81\xA6", rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8",
                      pdi = "\xE2\x81\xA9";
    const std::string hebrew = "שלום";
    // Each nested RLI moves to the next odd level: 1, 3, 5 and so on. Sixty of them reach 2 * 60 -
    // 1 = 119, within the limit of 125; the 63rd reaches 125 and the 64th has no level left, so
    // 200 must be reported.
    const ControlCase cases[] = {
        {"LRO over Hebrew", lro + hebrew + " abc" + pdf, TextDirection::kAuto, false},
        {"RLO over Latin", rlo + "abc def" + pdf + " ghi", TextDirection::kAuto, false},
        {"RLE inside Latin", "ab" + rle + "cd " + hebrew + pdf + "ef", TextDirection::kAuto, false},
        {"unmatched PDF and PDI", pdf + pdi + "abc " + hebrew, TextDirection::kAuto, false},
        {"RLI isolate", "abc " + rli + hebrew + " 123" + pdi + " def", TextDirection::kAuto, false},
        {"FSI in RTL paragraph", fsi + "abc" + pdi + " " + hebrew, TextDirection::kRightToLeft,
         false},
        {"60 nested RLI", Repeat(rli, 60) + "abc " + hebrew + Repeat(pdi, 60), TextDirection::kAuto,
         false},
        {"200 nested RLI", Repeat(rli, 200) + "abc " + hebrew + " 12" + Repeat(pdi, 200),
         TextDirection::kAuto, true},
        {"200 nested LRI and RLI",
         Repeat(lri + "a" + rli + hebrew, 100) + "x" + Repeat(pdi, 200) + " tail",
         TextDirection::kAuto, true},
        {"200 nested LRE and RLE unclosed", Repeat(lre + rle, 100) + "abc " + hebrew,
         TextDirection::kAuto, true},
        {"200 nested RLO", Repeat(rlo, 200) + "abc" + Repeat(pdf, 200) + "def",
         TextDirection::kLeftToRight, true},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const TextLayoutResult r = Lay(c.text, 40, c.direction);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.status, LayoutStatus::kOk);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.bidiDepthLimited, c.depthLimited);
        // The log line and the flag must agree both ways: present when the limit was passed,
        // absent when it was not.
        EXPECT_EQ(log.find("nested past level 125") != std::string::npos, c.depthLimited) << log;
        // Both orders are filtered, since fribidi and the layout may place the control characters
        // themselves differently without moving any visible text.
        EXPECT_EQ(WithoutControls(c.text, OurOrder(r, r.lines[0], c.text, 0)),
                  WithoutControls(c.text, FribidiOrder(c.text, c.direction)));
        // hb-shape is started once per run, so a line that deep nesting cuts into many runs is
        // held to the order check alone.
        if (r.lines[0].runs.size() <= 12) ExpectRunsMatchHbShape(r, c.text, font_, 40);
    }
}

TEST_F(TextLayoutBidiTest, HundredThousandCharacterParagraph) {
    // Arabic words with Latin, digits and isolates, no line feed: one paragraph.
    const std::string unit = "مرحبا بالعالم abc 123 \xE2\x81\xA7שלום\xE2\x81\xA9 ";
    std::string text;
    size_t codePoints = 0;
    while (codePoints < 100000) {
        text += unit;
        codePoints += 30;
    }
    const TextLayoutResult r = Lay(text, 16, TextDirection::kAuto, 900, TextAlign::kStart);
    ASSERT_EQ(r.status, LayoutStatus::kOk);
    EXPECT_FALSE(r.bidiDepthLimited);
    EXPECT_GT(r.lines.size(), 500u);
    std::vector<char> seen(r.clusters.size(), 0);
    for (const LayoutLine& line : r.lines) {
        EXPECT_EQ(line.level, 1);
        EXPECT_LE(line.width, 900);
        // Start alignment puts the right end of every line at the layout's width, here with a
        // wider tolerance than in the shorter tests.
        EXPECT_NEAR(line.x + line.width, r.width, 1e-6);
        for (const PlacedGlyph& g : line.glyphs) seen[g.cluster] = 1;
    }
    // Wrapping must not lose text: each cluster has a glyph on some line.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

}  // namespace
}  // namespace platform::text
