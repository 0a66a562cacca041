// Text images: fit, centring, outline, background and wrapping, measured on the pixels and
// against hb-shape.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/FontCatalog.h"
#include "platform/text/FontFace.h"
#include "platform/text/GlyphPainter.h"
#include "platform/text/TextLayout.h"
#include "platform/text/tests/support/TextReference.h"
#include "renderer/nodes/RenderTextViewImp.h"
#include "renderer/nodes/TextImageCreator.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
    bool empty() const { return x1 < 0; }
    double cx() const { return (x0 + x1 + 1) / 2.0; }
    double cy() const { return (y0 + y1 + 1) / 2.0; }
    int w() const { return x1 - x0 + 1; }
};

// Ink: pixels whose alpha differs from the background's.
Box Ink(const std::vector<uint8_t>& px, int w, int h, int y0 = 0, int y1 = -1) {
    Box b;
    if (y1 < 0) y1 = h - 1;
    const uint8_t bgA = px[3];
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(px[(static_cast<size_t>(y) * w + x) * 4 + 3] - bgA) > 64) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

struct Drawn {
    std::vector<uint8_t> pixels;
    double size = 0;
    RenderTextViewImp::Size textSize;
};

Drawn Draw(const std::string& text, double w, double h, bool stroke = false,
           const std::string& font = "DejaVu Sans") {
    RenderTextViewImp view(w, h);
    view.setText(text);
    view.setFontName(font);
    view.setIsStroke(stroke);
    view.setStrokeColor(TextRgba{1, 0, 0, 1});
    Drawn d;
    EXPECT_TRUE(view.captureWithData(d.pixels));
    d.size = view.fontSize();
    d.textSize = view.textSize();
    return d;
}

double HbWidth(const std::string& font, const std::string& text, double size) {
    const auto run = testkit::RunCommand("hb-shape --font-size=" + std::to_string(size) +
                                         " --no-glyph-names -O json " + testkit::ShellQuote(font) +
                                         " " + testkit::ShellQuote(text));
    rapidjson::Document doc;
    doc.Parse(run.output.c_str());
    double w = 0;
    if (doc.IsArray())
        for (const auto& g : doc.GetArray()) w += g["ax"].GetDouble();
    return w;
}

TEST(TextImageCreatorTest, HelloFitsCentredAtTheLargestSize) {
    const Drawn d = Draw("Hello", 200, 50);
    ASSERT_EQ(d.pixels.size(), 200u * 50 * 4);
    const Box ink = Ink(d.pixels, 200, 50);
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR(ink.cx(), 100, 1.5);
    // The line box is centred: the ink lies within it.
    const double top = (50 - d.textSize.height) / 2;
    EXPECT_GE(ink.y0, std::floor(top));
    EXPECT_LE(ink.y1, std::ceil(top + d.textSize.height));

    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    platform::text::FontCatalog catalog;
    platform::text::FontFace* face = catalog.Primary("DejaVu Sans", false, false);
    ASSERT_NE(face, nullptr);
    const auto lineHeight = [&](double size) {
        const auto m = face->Metrics(size);
        return m.ascent + m.descent + m.lineGap;
    };
    EXPECT_LE(HbWidth(font, "Hello", d.size), 200.0 + 0.5);
    EXPECT_LE(lineHeight(d.size), 50.0);
    const double up = d.size + 0.5;
    EXPECT_TRUE(HbWidth(font, "Hello", up) > 200.0 || lineHeight(up) > 50.0) << d.size;
}

// White text on black from drawtext, as one 8-bit plane. Hinted, drawtext rounds each advance to
// a whole pixel, so its line is as wide as ours; unhinted, it truncates them, but draws the
// outlines as they are, as ours are.
std::vector<uint8_t> Drawtext(const testkit::TempDir& dir, const std::string& text, int w, int h,
                              int size, int border, bool hinted) {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    const std::string out = dir.File("dt.gray");
    const std::string filter =
        "drawtext=fontfile=" + font + ":text=" + text + ":fontsize=" + std::to_string(size) +
        ":fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2:borderw=" + std::to_string(border) +
        ":bordercolor=white" + (hinted ? "" : ":ft_load_flags=no_hinting");
    if (!testkit::Ffmpeg("-f lavfi -i color=black:s=" + std::to_string(w) + "x" +
                         std::to_string(h) + ",format=rgb24 -vf " + testkit::ShellQuote(filter) +
                         " -frames:v 1 -f rawvideo -pix_fmt gray " + testkit::ShellQuote(out)))
        return {};
    return testkit::ReadFileBytes(out);
}

// Our alpha plane of the RGBA pixels.
std::vector<uint8_t> AlphaPlane(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> a(rgba.size() / 4);
    for (size_t i = 0; i < a.size(); ++i) a[i] = rgba[i * 4 + 3];
    return a;
}

Box PlaneInk(const std::vector<uint8_t>& p, int w, int h) {
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p[static_cast<size_t>(y) * w + x] > 64) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(TextImageCreatorTest, CoverageAndStrokeAgainstDrawtext) {
    // 58.25 pixels high fits DejaVu Sans' line box (1.164 em) up to size 50, where the outline
    // (4 % per side) is 2 pixels, a whole drawtext border width.
    const int W = 360;
    const double H = 58.25;
    const int Hi = 58;
    testkit::TempDir dir;
    for (const bool stroke : {false, true}) {
        const Drawn d = Draw("Hello", W, H, stroke);
        ASSERT_NEAR(d.size, 50.0, 0.1);
        // Stroke and fill are both drawn opaque, so alpha is the union's coverage.
        const auto ours = AlphaPlane(d.pixels);
        const int border = stroke ? static_cast<int>(std::lround(0.04 * d.size)) : 0;
        const auto spaced = Drawtext(dir, "Hello", W, Hi, 50, border, true);
        const auto ref = Drawtext(dir, "Hello", W, Hi, 50, border, false);
        ASSERT_EQ(spaced.size(), static_cast<size_t>(W) * Hi);
        ASSERT_EQ(ref.size(), static_cast<size_t>(W) * Hi);
        const Box a = PlaneInk(ours, W, Hi);
        const Box line = PlaneInk(spaced, W, Hi);
        const Box b = PlaneInk(ref, W, Hi);
        EXPECT_NEAR(a.w(), line.w(), 1) << stroke;
        EXPECT_NEAR(a.y1 - a.y0, b.y1 - b.y0, 1) << stroke;
        // Glyph pens differ by design (shaped, unhinted advances here; hinted whole-pixel advances
        // there), so each glyph's coverage is compared at its own ink box: runs of inked columns.
        const auto runs = [](const std::vector<uint8_t>& p, const Box& box) {
            std::vector<std::pair<int, int>> out;
            int start = -1;
            for (int x = box.x0; x <= box.x1 + 1; ++x) {
                bool any = false;
                for (int y = 0; x <= box.x1 && y < Hi && !any; ++y)
                    any = p[static_cast<size_t>(y) * W + x] > 16;
                if (any && start < 0) start = x;
                if (!any && start >= 0) out.emplace_back(start, x - 1), start = -1;
            }
            return out;
        };
        const auto ra = runs(ours, a);
        const auto rb = runs(ref, b);
        ASSERT_EQ(ra.size(), rb.size()) << stroke;
        double se = 0;
        int n = 0;
        for (size_t k = 0; k < ra.size(); ++k)
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = rb[k].first - 1; x <= rb[k].second + 1; ++x) {
                    const int ox = x - rb[k].first + ra[k].first, oy = y - b.y0 + a.y0;
                    const int o = (ox >= 0 && oy >= 0 && ox < W && oy < Hi)
                                      ? ours[static_cast<size_t>(oy) * W + ox]
                                      : 0;
                    const double diff = o - ref[static_cast<size_t>(y) * W + x];
                    se += diff * diff;
                    ++n;
                }
        const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
        std::printf(
            "Hello %s against drawtext: %.1f dB (size %.3f, ink %d,%d-%d,%d vs %d,%d-%d,%d)\n",
            stroke ? "stroked" : "plain", psnr, d.size, a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1,
            b.y1);
        // Unhinted on both sides (43 dB here); the rest is the view's fitted size (50.04, not 50).
        EXPECT_GE(psnr, 38.0) << stroke;
    }
}

// Kerned pairs and glyphs whose ink reaches past their advance, against hb-view of the same
// string, font file and fitted size placed where the view centres the line (tolerance:
// kEdgeTolerance, the two rasterisers' curve coverage; a clipped or misplaced glyph differs by
// over 100).
TEST(TextImageCreatorTest, KernedAndOverhangingInkMatchesHbView) {
    namespace ts = platform::text::testsupport;
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    const int W = 300, H = 120;
    for (const std::string text : {"AV", "To", "fj", "AVfj To"}) {
        SCOPED_TRACE(text);
        const Drawn d = Draw(text, W, H);
        const double left = (W - d.textSize.width) / 2, top = (H - d.textSize.height) / 2;
        const ts::GreyImage ref = ts::HbView(font, text, d.size, ts::Margins{top, left, top, left});
        ASSERT_FALSE(ref.empty());
        ASSERT_LE(ref.width, W + 1);
        ASSERT_LE(ref.height, H + 1);
        ts::GreyImage ours{ref.width, ref.height,
                           std::vector<uint8_t>(static_cast<size_t>(ref.width) * ref.height, 0)};
        long inkAll = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t a = d.pixels[(static_cast<size_t>(y) * W + x) * 4 + 3];
                inkAll += a;
                if (x < ref.width && y < ref.height) ours.ref(x, y) = a;
            }
        EXPECT_EQ(ours.Ink(), inkAll);  // nothing beyond the reference's frame
        const ts::Difference diff = ts::Compare(ours, ref, "view_" + text, ts::kEdgeTolerance);
        EXPECT_LE(diff.max, ts::kEdgeTolerance) << "at " << diff.x << "," << diff.y;
        EXPECT_LE(diff.edgeMean, ts::kEdgeMeanTolerance);
        std::printf("view \"%s\" at %.2f: max difference %d, mean at edges %.2f\n", text.c_str(),
                    d.size, diff.max, diff.edgeMean);
    }
}

// Glyphs whose ink reaches left of their pen ("j" at a line's start: DejaVu Serif's has a left
// bearing of -0.1 em) in views whose width binds the size: all of the ink the same glyphs make on
// an open canvas at the view's size lands inside the view.
TEST(TextImageCreatorTest, InkLeftOfTheFirstPenStaysInsideTheView) {
    struct Case {
        std::string text;
        int w, h;
        bool stroke;
    };
    for (const Case& c : {Case{"jump", 160, 300, false}, Case{"jump", 160, 300, true},
                          Case{"joy\njam", 120, 400, false}}) {
        SCOPED_TRACE(c.text + (c.stroke ? ", stroked" : ""));
        const Drawn d = Draw(c.text, c.w, c.h, c.stroke, "DejaVu Serif");
        const Box view = Ink(d.pixels, c.w, c.h);
        ASSERT_FALSE(view.empty());

        // The same layout at the same size, drawn with a margin all round.
        platform::text::FontCatalog catalog;
        platform::text::TextLayouter layouter(catalog);
        platform::text::TextStyle style;
        style.family = "DejaVu Serif";
        style.size = d.size;
        const auto layout =
            layouter.Layout(c.text, style, c.w, platform::text::TextAlign::kCenter, c.w);
        const int margin = 100, W = c.w + 2 * margin, H = c.h + 2 * margin;
        std::vector<uint8_t> open(static_cast<size_t>(W) * H * 4, 0);
        const platform::text::RgbaTarget target{open.data(), W, H, static_cast<size_t>(W) * 4};
        for (const double radius : {c.stroke ? d.size * 0.04 : -1.0, 0.0})
            for (const auto& line : layout.lines)
                for (const auto& g : line.glyphs)
                    if (g.visible && radius >= 0)
                        platform::text::GlyphPainter::Draw(*g.face, g.glyph, d.size,
                                                           margin + line.x + g.x,
                                                           margin + line.baseline - g.yOffset,
                                                           {255, 255, 255, 255}, target, radius);
        const Box all = Ink(open, W, H);
        ASSERT_FALSE(all.empty());
        EXPECT_LT(all.x0, margin);          // the ink does start left of the line's box
        EXPECT_NEAR(view.w(), all.w(), 1);  // pens round a little differently in the view
        EXPECT_NEAR(view.y1 - view.y0, all.y1 - all.y0, 1);
        EXPECT_GE(view.x0, 0);
        EXPECT_LT(view.x1, c.w);
    }
}

TEST(TextImageCreatorTest, StrokeAddsFourPercentPerSide) {
    const Drawn plain = Draw("Hello", 200, 50);
    const Drawn stroked = Draw("Hello", 200, 50, true);
    ASSERT_DOUBLE_EQ(plain.size, stroked.size);
    const Box a = Ink(plain.pixels, 200, 50);
    const Box b = Ink(stroked.pixels, 200, 50);
    const double side = 0.04 * plain.size;
    EXPECT_NEAR(a.x0 - b.x0, side, 1.0);
    EXPECT_NEAR(b.x1 - a.x1, side, 1.0);
    EXPECT_NEAR(a.y0 - b.y0, side, 1.0);
    // The fill stays on top: the middle of a stem keeps the fill colour (white).
    bool redSeen = false;
    for (size_t i = 0; i < stroked.pixels.size(); i += 4)
        if (stroked.pixels[i] > 200 && stroked.pixels[i + 1] < 30 && stroked.pixels[i + 3] > 200)
            redSeen = true;
    EXPECT_TRUE(redSeen);
}

TEST(TextImageCreatorTest, OutlinedFamiliesDrawBolder) {
    const auto ink = [](const Drawn& d) {
        long sum = 0;
        for (size_t i = 3; i < d.pixels.size(); i += 4) sum += d.pixels[i];
        return sum;
    };
    EXPECT_TRUE(RenderTextViewImp::OutlinedFamilies().empty());
    const Drawn plain = Draw("Hello", 200, 50);
    RenderTextViewImp::SetOutlinedFamilies({"DejaVu Sans"});
    const Drawn bold = Draw("Hello", 200, 50);
    RenderTextViewImp::SetOutlinedFamilies({});
    ASSERT_DOUBLE_EQ(plain.size, bold.size);
    EXPECT_GT(ink(bold), ink(plain) * 11 / 10);
}

TEST(TextImageCreatorTest, ImagesColoursAndBadSizes) {
    TextImageCreator creator;
    Ref<Image> image =
        creator.createImage("Hi", "", false, 0xFFFFFFFF, 0xFFFFFFFF, 0x80FF0000, 64, 32);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 64u);
    EXPECT_EQ(image->GetHeight(), 32u);
    const uint8_t* px = image->GetData();
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 128);

    struct Bad {
        float w, h;
    };
    for (const Bad& bad : {Bad{0, 10}, Bad{10, 0.5f}, Bad{20000, 10}, Bad{10, 16385}, Bad{-5, 10},
                           Bad{std::nanf(""), 10}})
        EXPECT_FALSE(creator.createImage("x", "", false, 0, 0, 0, bad.w, bad.h))
            << bad.w << "x" << bad.h;

    // Nothing fits a 3 x 3 box: size 1, clipped, not size 0.
    RenderTextViewImp tiny(3, 3);
    tiny.setText(std::string("WWWW WWWW WWWW"));
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(tiny.captureWithData(pixels));
    EXPECT_EQ(tiny.fontSize(), 1.0);
    // Invalid UTF-8 and empty text draw only the background.
    for (const std::string& text : {std::string("\xFF\xFE"), std::string()}) {
        Ref<Image> bg = creator.createImage(text, "", false, 0xFFFFFFFF, 0, 0xFF0000FF, 16, 16);
        ASSERT_TRUE(bg);
        const uint8_t* p = bg->GetData();
        for (size_t i = 0; i < 16 * 16 * 4; i += 4) ASSERT_EQ(p[i + 2], 255);
    }
}

TEST(TextImageCreatorTest, LongTextWrapsIntoCentredLines) {
    const int W = 240, H = 200;
    const Drawn d = Draw("the quick brown fox jumps over the lazy dog again and again", W, H);
    // Bands of ink rows are lines.
    std::vector<std::pair<int, int>> bands;
    int start = -1;
    for (int y = 0; y <= H; ++y) {
        bool any = false;
        for (int x = 0; y < H && x < W && !any; ++x)
            any = d.pixels[(static_cast<size_t>(y) * W + x) * 4 + 3] > 64;
        if (any && start < 0) start = y;
        if (!any && start >= 0) {
            bands.emplace_back(start, y - 1);
            start = -1;
        }
    }
    ASSERT_GE(bands.size(), 2u);
    for (const auto& [y0, y1] : bands) {
        const Box line = Ink(d.pixels, W, H, y0, y1);
        EXPECT_NEAR(line.cx(), W / 2.0, 3.0) << y0;
    }
    const Box all = Ink(d.pixels, W, H);
    // A line feed breaks the line and draws nothing of its own: both lines centred.
    const Drawn two = Draw("ab\ncdefgh", 200, 100);
    const Box first = Ink(two.pixels, 200, 100, 0, 49);
    const Box second = Ink(two.pixels, 200, 100, 50, 99);
    EXPECT_NEAR(first.cx(), 100, 2.0);
    EXPECT_NEAR(second.cx(), 100, 2.0);
    EXPECT_NEAR(all.cy(), H / 2.0, 0.1 * d.size);
}

}  // namespace
}  // namespace tolm
