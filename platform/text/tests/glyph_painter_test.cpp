// Glyph drawing: ink boxes against the pixels drawn, the synthetic styles of a family with one
// face, and whole strings against hb-view of the same font file (for synthetic styles, of the
// outline points that single_face_fonts.py slanted and emboldened itself).

#include "platform/text/GlyphPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/FontCatalog.h"
#include "platform/text/TextLayout.h"
#include "platform/text/tests/support/TextReference.h"
#include "testing/TestKit.h"

namespace platform::text {
namespace {

using testsupport::GreyImage;
using testsupport::SingleFaceFonts;

constexpr int kSize = 72;
constexpr int kMargin = 16;

class GlyphPainterTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("single_face");
        fonts_ = std::make_unique<SingleFaceFonts>(testsupport::MakeSingleFaceFonts(dir_->path()));
        if (fonts_->ok()) FontCatalog::AddFontFile(fonts_->face);
    }
    static void TearDownTestSuite() {
        fonts_.reset();
        dir_.reset();
    }
    void SetUp() override { ASSERT_TRUE(fonts_->ok()) << "single_face_fonts.py failed"; }

    // `text` laid out and drawn white at (kMargin, kMargin) into a clear image of the given size;
    // the alpha plane.
    GreyImage Draw(const std::string& family, bool bold, bool italic, const std::string& text,
                   int width, int height) {
        TextLayouter layouter(catalog_);
        TextStyle style;
        style.family = family;
        style.bold = bold;
        style.italic = italic;
        style.size = kSize;
        const TextLayoutResult layout = layouter.Layout(text, style, 0, TextAlign::kLeft);
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
        const RgbaTarget target{rgba.data(), width, height, static_cast<size_t>(width) * 4};
        for (const LayoutLine& line : layout.lines)
            for (const PlacedGlyph& g : line.glyphs)
                if (g.visible)
                    EXPECT_TRUE(GlyphPainter::Draw(*g.face, g.glyph, kSize, kMargin + line.x + g.x,
                                                   kMargin + line.baseline - g.yOffset,
                                                   Paint{255, 255, 255, 255}, target));
        GreyImage alpha{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
        for (size_t i = 0; i < alpha.pixels.size(); ++i) alpha.pixels[i] = rgba[i * 4 + 3];
        return alpha;
    }

    FontCatalog catalog_;
    static inline std::unique_ptr<testkit::TempDir> dir_;
    static inline std::unique_ptr<SingleFaceFonts> fonts_;
};

TEST_F(GlyphPainterTest, SyntheticStylesOnlyWhereTheFamilyLacksTheFace) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    struct Case {
        std::string family;
        bool bold, italic;
        std::string file;  // empty: the single face
        bool embolden, oblique;
    };
    const Case cases[] = {
        {SingleFaceFonts::kFamily, false, false, "", false, false},
        {SingleFaceFonts::kFamily, true, false, "", true, false},
        {SingleFaceFonts::kFamily, false, true, "", false, true},
        {SingleFaceFonts::kFamily, true, true, "", true, true},
        {"DejaVu Sans", true, false, dejavu + "DejaVuSans-Bold.ttf", false, false},
        {"DejaVu Sans", false, true, dejavu + "DejaVuSans-Oblique.ttf", false, false},
        {"DejaVu Sans", true, true, dejavu + "DejaVuSans-BoldOblique.ttf", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family + (c.bold ? " bold" : "") + (c.italic ? " italic" : ""));
        FontFace* face = catalog_.Primary(c.family, c.bold, c.italic);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->path(), c.file.empty() ? fonts_->face : c.file);
        EXPECT_EQ(face->emboldenSynthetic, c.embolden);
        EXPECT_EQ(face->obliqueSynthetic, c.oblique);
    }
    // The plain face stays plain after its styled faces were made.
    EXPECT_FALSE(catalog_.Primary(SingleFaceFonts::kFamily, false, false)->emboldenSynthetic);
}

// Each case is drawn through the catalog, the layout and the painter, and compared with hb-view of
// the same string from a font file whose outlines carry the style themselves. The references are
// made without FreeType (hb-view rasterises HarfBuzz's outlines with cairo) and the synthetic ones
// without our styling code (the script moves the points). Both sides round pens to whole pixels;
// what remains is two rasterisers' coverage of one outline (see kEdgeTolerance) and the script's
// rounding of moved points to whole font units (1/28 pixel at 72).
TEST_F(GlyphPainterTest, StringsMatchHbViewOfTheStyledOutlines) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    struct Case {
        const char* name;
        std::string family;
        bool bold, italic;
        std::string reference;
    };
    const Case cases[] = {
        {"regular", "DejaVu Sans", false, false, dejavu + "DejaVuSans.ttf"},
        {"oblique_face", "DejaVu Sans", false, true, dejavu + "DejaVuSans-Oblique.ttf"},
        {"single_regular", SingleFaceFonts::kFamily, false, false, fonts_->Reference("regular")},
        {"synthetic_oblique", SingleFaceFonts::kFamily, false, true, fonts_->Reference("oblique")},
        {"synthetic_bold", SingleFaceFonts::kFamily, true, false, fonts_->Reference("bold")},
        {"synthetic_bold_oblique", SingleFaceFonts::kFamily, true, true,
         fonts_->Reference("boldoblique")},
    };
    for (const std::string text : {"AV To fj", "f"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " \"" + text + "\"");
            const GreyImage ref = testsupport::HbView(c.reference, text, kSize, kMargin);
            ASSERT_FALSE(ref.empty());
            const GreyImage ours = Draw(c.family, c.bold, c.italic, text, ref.width, ref.height);
            const auto d = testsupport::Compare(ours, ref, c.name, testsupport::kEdgeTolerance);
            EXPECT_LE(d.max, testsupport::kEdgeTolerance) << "at " << d.x << "," << d.y;
            EXPECT_LE(d.edgeMean, testsupport::kEdgeMeanTolerance);
            std::printf("%-24s \"%s\": max difference %d, mean at edges %.2f, ink %ld of %ld\n",
                        c.name, text.c_str(), d.max, d.edgeMean, ours.Ink() / 255, ref.Ink() / 255);
        }
    }
}

// Bold and oblique really change the drawing: the references differ from the plain outline by
// far more than the tolerance above, so that test cannot pass with a style left out.
TEST_F(GlyphPainterTest, StylesMoveInkWellBeyondTheTolerance) {
    const GreyImage plain = testsupport::HbView(fonts_->Reference("regular"), "l", kSize, kMargin);
    for (const char* style : {"oblique", "bold", "boldoblique"}) {
        const GreyImage styled = testsupport::HbView(fonts_->Reference(style), "l", kSize, kMargin);
        ASSERT_EQ(styled.width, plain.width) << style;
        int worst = 0;
        for (size_t i = 0; i < plain.pixels.size(); ++i)
            worst = std::max(worst, std::abs(plain.pixels[i] - styled.pixels[i]));
        EXPECT_GT(worst, 200) << style;
    }
    // Emboldening by size/24: the stem of "l" is 3 pixels wider at 72 (within a pixel).
    const auto stem = [](const GreyImage& image) {
        double sum = 0;
        const int row = image.height / 2;
        for (int x = 0; x < image.width; ++x) sum += image.at(x, row) / 255.0;
        return sum;
    };
    const GreyImage bold = testsupport::HbView(fonts_->Reference("bold"), "l", kSize, kMargin);
    EXPECT_NEAR(stem(bold) - stem(plain), kSize / 24.0, 0.5);
    const GreyImage ours =
        Draw(SingleFaceFonts::kFamily, true, false, "l", bold.width, bold.height);
    EXPECT_NEAR(stem(ours) - stem(plain), kSize / 24.0, 0.5);
}

// Every pixel Draw touches lies in Measure's box moved to the rounded pen, wherever the pen falls
// within a pixel, for outlines plain, styled and stroked, and for colour emoji.
TEST_F(GlyphPainterTest, InkBoxHoldsEveryDrawnPixel) {
    struct Case {
        std::string family;
        bool bold, italic;
        std::string text;
        double stroke;
    };
    std::vector<Case> cases = {
        {"DejaVu Sans", false, false, "AVTofj@g_|", 0},
        {"DejaVu Sans", false, true, "fjAV", 0},
        {"DejaVu Sans", false, false, "fjW", 4},
        {SingleFaceFonts::kFamily, true, true, "fjAQ", 0},
        {SingleFaceFonts::kFamily, false, true, "fj", 2.5},
    };
    if (catalog_.Emoji()) cases.push_back({"", false, false, "\xF0\x9F\x98\x80", 0});
    const int W = 400, H = 300;
    for (const Case& c : cases) {
        TextLayouter layouter(catalog_);
        TextStyle style{c.family, c.bold, c.italic, kSize};
        const TextLayoutResult layout = layouter.Layout(c.text, style, 0, TextAlign::kLeft);
        ASSERT_FALSE(layout.lines.empty());
        for (const PlacedGlyph& g : layout.lines[0].glyphs) {
            InkBox ink;
            ASSERT_TRUE(GlyphPainter::Measure(*g.face, g.glyph, kSize, ink, c.stroke));
            ASSERT_FALSE(ink.empty());
            for (const double frac : {0.0, 0.3, 0.49, 0.51, 0.8}) {
                SCOPED_TRACE(c.text + " glyph " + std::to_string(g.glyph) + " pen fraction " +
                             std::to_string(frac) + " stroke " + std::to_string(c.stroke));
                std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4, 0);
                const RgbaTarget target{rgba.data(), W, H, static_cast<size_t>(W) * 4};
                const double penX = 150 + frac, baseline = 180 + frac;
                ASSERT_TRUE(GlyphPainter::Draw(*g.face, g.glyph, kSize, penX, baseline, Paint{},
                                               target, c.stroke));
                const int x0 = static_cast<int>(std::round(penX)) + ink.left;
                const int y0 = static_cast<int>(std::round(baseline)) + ink.top;
                int outside = 0, inked = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        if (rgba[(static_cast<size_t>(y) * W + x) * 4 + 3] == 0) continue;
                        ++inked;
                        if (x < x0 || y < y0 || x >= x0 + ink.width || y >= y0 + ink.height)
                            ++outside;
                    }
                EXPECT_GT(inked, 0);
                EXPECT_EQ(outside, 0);
            }
        }
    }
    // A space has no ink; bad sizes measure nothing.
    FontFace* face = catalog_.Primary("DejaVu Sans", false, false);
    InkBox ink;
    EXPECT_TRUE(GlyphPainter::Measure(*face, FT_Get_Char_Index(face->ft(), ' '), kSize, ink));
    EXPECT_TRUE(ink.empty());
    for (const double bad : {0.0, -4.0, std::nan("")})
        EXPECT_FALSE(GlyphPainter::Measure(*face, FT_Get_Char_Index(face->ft(), 'A'), bad, ink));
}

}  // namespace
}  // namespace platform::text
