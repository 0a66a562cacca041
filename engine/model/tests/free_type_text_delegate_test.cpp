// Glyph bitmaps from the text stand-in, checked against hb-shape, ffmpeg's drawtext, the Unicode
// emoji data and the emoji font's own coverage.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/FreeTypeTextDelegate.h"
#include "platform/text/EmojiSet.h"
#include "platform/text/FontCatalog.h"
#include "platform/text/tests/support/TextReference.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

std::shared_ptr<TextBitmapData> Generate(const std::string& text, TextGeneratorParam param) {
    FreeTypeTextDelegate delegate;
    return delegate.generateTextBitmap(text, param);
}

TextGeneratorParam Param(const std::string& font, int size) {
    TextGeneratorParam p;
    p.fontName = font;
    p.fontSize = size;
    return p;
}

// The alpha plane of a glyph bitmap.
std::vector<uint8_t> Alpha(const TesqoBitmap& b) {
    std::vector<uint8_t> out(static_cast<size_t>(b.width) * b.height);
    for (size_t i = 0; i < out.size(); ++i) out[i] = b.data[i * 4 + 3];
    return out;
}

struct InkBounds {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
};

InkBounds InkBox(const std::vector<uint8_t>& plane, int width, int height, int threshold = 64) {
    InkBounds b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (plane[static_cast<size_t>(y) * width + x] >= threshold) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(FreeTypeTextDelegateTest, BoxesFollowHarfBuzzAdvances) {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    ASSERT_FALSE(font.empty());
    const std::string text = "Hello, World";
    const auto run =
        testkit::RunCommand("hb-shape --font-size=72 --no-glyph-names -O json " +
                            testkit::ShellQuote(font) + " " + testkit::ShellQuote(text));
    ASSERT_TRUE(run.ok());
    rapidjson::Document doc;
    doc.Parse(run.output.c_str());
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), text.size());

    const auto data = Generate(text, Param("DejaVu Sans", 72));
    ASSERT_EQ(data->glyphs.size(), text.size());
    double pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const double ax = doc[static_cast<unsigned>(i)]["ax"].GetDouble();
        const TextGlyph& g = *data->glyphs[i];
        EXPECT_NEAR(g.x, pen, 1.0) << i;
        EXPECT_NEAR(g.width, ax, 1.0) << i;
        EXPECT_EQ(g.codePoint, static_cast<uint64_t>(text[i]));
        EXPECT_FALSE(g.isEmoji);
        ASSERT_NE(g.bitmap->data, nullptr);
        // The bitmap covers the ink, one pixel per unit; the space has none and keeps a blank
        // bitmap of its box.
        if (text[i] == ' ') {
            EXPECT_EQ(g.bitmap->width, static_cast<uint32_t>(std::ceil(g.width)));
            EXPECT_EQ(g.bitmap->height, static_cast<uint32_t>(std::ceil(g.height)));
        } else {
            EXPECT_EQ(g.bitmap->width, static_cast<uint32_t>(g.inkWidth)) << i;
            EXPECT_EQ(g.bitmap->height, static_cast<uint32_t>(g.inkHeight)) << i;
        }
        pen += ax;
    }
    EXPECT_NEAR(data->width, std::ceil(pen), 1.0);
}

// Right-to-left text: records stay in text order while their boxes follow hb-shape's visual
// positions, the first character rightmost; a base letter keeps its box although its mark is
// the first glyph of the cluster in visual order.
TEST(FreeTypeTextDelegateTest, RightToLeftBoxesFollowHarfBuzz) {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    struct Case {
        const char* text;
        size_t records;
        unsigned marks;  // code points after the first that join the first record
    };
    for (const Case& c : {Case{"مرحبا بالعالم", 13, 0}, Case{"שלום עולם", 9, 0},
                          Case{"\xD8\xA8\xD9\x90\xD8\xAA", 2, 1}}) {  // beh with kasra, teh
        SCOPED_TRACE(c.text);
        // At 64 times the size hb-shape's integers are 1/64 pixels, the layout's unit.
        const auto run =
            testkit::RunCommand("hb-shape --font-size=4608 --no-glyph-names -O json " +
                                testkit::ShellQuote(font) + " " + testkit::ShellQuote(c.text));
        ASSERT_TRUE(run.ok());
        rapidjson::Document doc;
        doc.Parse(run.output.c_str());
        ASSERT_TRUE(doc.IsArray());
        const auto data = Generate(c.text, Param("DejaVu Sans", 72));
        ASSERT_EQ(data->glyphs.size(), c.records);
        // Each record's box starts at the pen of its cluster's base glyph (the one with an
        // advance); hb-shape lists glyphs left to right with code point clusters.
        std::vector<double> pen(c.records + 1, -1), advance(c.records + 1, 0);
        double x = 0;
        for (const auto& g : doc.GetArray()) {
            const unsigned cl = g["cl"].GetUint();
            const size_t record = cl <= c.marks ? 0 : cl - c.marks;
            const double ax = g["ax"].GetDouble() / 64;
            if (ax > 0) {
                pen[record] = x;
                advance[record] = ax;
            }
            x += ax;
        }
        for (size_t i = 0; i < c.records; ++i) {
            const TextGlyph& g = *data->glyphs[i];
            EXPECT_NEAR(g.x, pen[i], 1e-3) << i;
            EXPECT_NEAR(g.width, advance[i], 1e-3) << i;
            ASSERT_NE(g.bitmap->data, nullptr) << i;
            if (i > 0) EXPECT_LT(g.x, data->glyphs[i - 1]->x) << i;  // right to left
        }
        EXPECT_EQ(data->width, std::ceil(x));
    }
}

TEST(FreeTypeTextDelegateTest, GlyphMatchesDrawtext) {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    const auto data = Generate("A", Param("DejaVu Sans", 72));
    ASSERT_EQ(data->glyphs.size(), 1u);
    const TesqoBitmap& bm = *data->glyphs[0]->bitmap;
    ASSERT_NE(bm.data, nullptr);
    const std::vector<uint8_t> ours = Alpha(bm);
    for (size_t i = 0; i < ours.size(); ++i) {  // black ink: colour bytes stay 0
        ASSERT_EQ(bm.data[i * 4], 0);
    }

    testkit::TempDir dir;
    const int W = 160, H = 160;
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=black:s=160x160,format=rgb24 -vf " +
                                testkit::ShellQuote("drawtext=fontfile=" + font +
                                                    ":text=A:fontsize=72:fontcolor=white:x=20:y=20"
                                                    ":ft_load_flags=no_hinting") +
                                " -frames:v 1 -f rawvideo -pix_fmt gray " +
                                testkit::ShellQuote(dir.File("a.gray"))));
    const auto ref = testkit::ReadFileBytes(dir.File("a.gray"));
    ASSERT_EQ(ref.size(), static_cast<size_t>(W * H));

    const InkBounds a = InkBox(ours, bm.width, bm.height);
    const InkBounds b = InkBox(ref, W, H);
    ASSERT_GT(a.w(), 10);
    EXPECT_NEAR(a.w(), b.w(), 1);
    EXPECT_NEAR(a.h(), b.h(), 1);
    // PSNR over the reference ink box grown by 2, ours aligned at the ink's top-left corner.
    double se = 0;
    int n = 0;
    for (int y = b.y0 - 2; y <= b.y1 + 2; ++y)
        for (int x = b.x0 - 2; x <= b.x1 + 2; ++x) {
            const int ox = x - b.x0 + a.x0, oy = y - b.y0 + a.y0;
            const int o = (ox >= 0 && oy >= 0 && ox < static_cast<int>(bm.width) &&
                           oy < static_cast<int>(bm.height))
                              ? ours[static_cast<size_t>(oy) * bm.width + ox]
                              : 0;
            const double d = o - ref[static_cast<size_t>(y) * W + x];
            se += d * d;
            ++n;
        }
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
    EXPECT_GE(psnr, 60.0);  // both unhinted, same rasteriser settings
    RecordProperty("psnr", std::to_string(psnr));
    std::printf("A against drawtext: %.1f dB\n", psnr);
}

// The glyph bitmaps put together at their own places, white ink over black as hb-view draws, the
// line's top-left corner at (margin, margin). The line's top is the top of the first box.
platform::text::testsupport::GreyImage Compose(const TextBitmapData& data, int width, int height,
                                               int margin) {
    platform::text::testsupport::GreyImage out{
        width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
    if (data.glyphs.empty()) return out;
    const double top = data.glyphs[0]->y + data.glyphs[0]->height;
    for (const auto& g : data.glyphs) {
        const TesqoBitmap& bm = *g->bitmap;
        bool inked = false;
        for (size_t i = 3; bm.data && i < bm.ByteCount() && !inked; i += 4) inked = bm.data[i] != 0;
        if (!inked) continue;
        const TextGlyph::Rect r = g->bitmapRect();
        const double left = margin + r.x;
        const double upper = margin + top - (r.y + r.height);
        // The pen and baseline are whole pixels, so the bitmap's corner is too.
        EXPECT_NEAR(left, std::round(left), 1e-3);
        EXPECT_NEAR(upper, std::round(upper), 1e-3);
        const int x0 = static_cast<int>(std::lround(left)),
                  y0 = static_cast<int>(std::lround(upper));
        for (uint32_t y = 0; y < bm.height; ++y)
            for (uint32_t x = 0; x < bm.width; ++x) {
                const int tx = x0 + static_cast<int>(x), ty = y0 + static_cast<int>(y);
                const unsigned a = bm.data[(static_cast<size_t>(y) * bm.width + x) * 4 + 3];
                if (a == 0) continue;
                EXPECT_TRUE(tx >= 0 && ty >= 0 && tx < width && ty < height) << tx << "," << ty;
                if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                uint8_t& d = out.ref(tx, ty);
                d = static_cast<uint8_t>(a + (d * (255 - a) + 127) / 255);
            }
    }
    return out;
}

// Kerned pairs, a descender left of its pen and italic overhangs: each bitmap holds all of its
// glyph's ink and lands where the pen puts it, against hb-view of the same string, font file and
// size (tolerance: kEdgeTolerance, the two rasterisers' curve coverage; a clipped foot or a glyph a
// pixel off differs by over 100).
TEST(FreeTypeTextDelegateTest, InkBitmapsLandAtTheirPens) {
    namespace ts = platform::text::testsupport;
    const std::string regular = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    const std::string italic = platform::text::FontCatalog::MatchFile("", false, true);
    ASSERT_NE(italic, platform::text::FontCatalog::MatchFile(""));  // a face of its own
    struct Case {
        std::string text;
        std::string fontName;
        int32_t faceType;
        std::string reference;
    };
    const Case cases[] = {
        {"AV", "DejaVu Sans", 0, regular}, {"To", "DejaVu Sans", 0, regular},
        {"fj", "DejaVu Sans", 0, regular}, {"f", "", 2, italic},
        {"fj AV", "", 2, italic},
    };
    constexpr int kMargin = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " face type " + std::to_string(c.faceType));
        TextGeneratorParam param = Param(c.fontName, 72);
        param.faceType = c.faceType;
        const auto data = Generate(c.text, param);
        const ts::GreyImage ref = ts::HbView(c.reference, c.text, 72, kMargin);
        ASSERT_FALSE(ref.empty());
        const ts::GreyImage ours = Compose(*data, ref.width, ref.height, kMargin);
        const ts::Difference d = ts::Compare(ours, ref, "delegate_" + c.text, ts::kEdgeTolerance);
        EXPECT_LE(d.max, ts::kEdgeTolerance) << "at " << d.x << "," << d.y;
        EXPECT_LE(d.edgeMean, ts::kEdgeMeanTolerance);
        std::printf("delegate \"%s\" face type %d: max difference %d, mean at edges %.2f\n",
                    c.text.c_str(), c.faceType, d.max, d.edgeMean);
    }
    // The ink reaches past the advance box where the design says: A's foot under V, f's hook over
    // j, j's tail left of its pen.
    const auto av = Generate("AV", Param("DejaVu Sans", 72));
    const TextGlyph& a = *av->glyphs[0];
    EXPECT_GT(a.bitmapRect().x + a.bitmapRect().width, a.x + a.width);
    const auto fj = Generate("fj", Param("DejaVu Sans", 72));
    const TextGlyph& j = *fj->glyphs[1];
    EXPECT_LT(j.bitmapRect().x, j.x);
    TextGeneratorParam oblique = Param("", 72);
    oblique.faceType = 2;
    const auto f = Generate("f", oblique);
    const TextGlyph& hook = *f->glyphs[0];
    EXPECT_GT(hook.bitmapRect().x + hook.bitmapRect().width, hook.x + hook.width);
}

bool HasColour(const TesqoBitmap& b) {
    for (size_t i = 0; b.data && i < b.ByteCount(); i += 4)
        if (b.data[i] != b.data[i + 1] || b.data[i + 1] != b.data[i + 2]) return true;
    return false;
}

TEST(FreeTypeTextDelegateTest, EmojiFlagsAndCodePoints) {
    if (!*platform::text::EmojiSet::FontFile()) GTEST_SKIP() << "no colour emoji font";
    const auto data = Generate("A\xF0\x9F\x98\x80#1*", Param("", 72));
    ASSERT_EQ(data->glyphs.size(), 5u);
    const uint64_t codes[] = {0x41, 0xD83DDE00, '#', '1', '*'};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(data->glyphs[i]->codePoint, codes[i]) << i;
        EXPECT_EQ(data->glyphs[i]->isEmoji, i == 1) << i;
    }
    EXPECT_TRUE(HasColour(*data->glyphs[1]->bitmap));
    EXPECT_FALSE(HasColour(*data->glyphs[0]->bitmap));

    // Man, zero-width joiner, woman, joiner, girl: one record, too long for a code point.
    const auto family = Generate(
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", Param("", 72));
    ASSERT_EQ(family->glyphs.size(), 1u);
    EXPECT_EQ(family->glyphs[0]->codePoint, 0u);
    EXPECT_TRUE(family->glyphs[0]->isEmoji);
    EXPECT_NE(family->glyphs[0]->bitmap->data, nullptr);  // the font draws families in grey
    // White flag, variation selector, joiner, rainbow: one coloured record.
    const auto flag =
        Generate("\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88", Param("", 72));
    ASSERT_EQ(flag->glyphs.size(), 1u);
    EXPECT_EQ(flag->glyphs[0]->codePoint, 0u);
    EXPECT_TRUE(HasColour(*flag->glyphs[0]->bitmap));
}

std::string Utf8(char32_t cp) {
    std::string s;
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
    return s;
}

uint64_t Packed(char32_t cp) {
    if (cp < 0x10000) return cp;
    return (static_cast<uint64_t>(0xD800 + ((cp - 0x10000) >> 10)) << 16) |
           (0xDC00 + ((cp - 0x10000) & 0x3FF));
}

TEST(FreeTypeTextDelegateTest, EveryPresentationEmojiOfTheFontIsFlagged) {
    const std::string font = platform::text::EmojiSet::FontFile();
    if (font.empty()) GTEST_SKIP() << "no colour emoji font";
    // The font's coverage as fc-query lists it: hex ranges "a-b" or single "a".
    const auto q =
        testkit::RunCommand("fc-query --format '%{charset}' " + testkit::ShellQuote(font));
    ASSERT_TRUE(q.ok());
    std::set<char32_t> covered;
    std::istringstream ranges(q.output);
    std::string r;
    while (ranges >> r) {
        const size_t dash = r.find('-');
        const auto a = static_cast<char32_t>(std::stoul(r.substr(0, dash), nullptr, 16));
        const auto b = dash == std::string::npos
                           ? a
                           : static_cast<char32_t>(std::stoul(r.substr(dash + 1), nullptr, 16));
        for (char32_t c = a; c <= b; ++c) covered.insert(c);
    }
    std::ifstream in("/usr/share/unicode/emoji/emoji-data.txt");
    ASSERT_TRUE(in.good());
    std::string text;
    std::vector<char32_t> wanted;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' ||
            line.find("; Emoji_Presentation") == std::string::npos)
            continue;
        const std::string field = line.substr(0, line.find(';'));
        const size_t dots = field.find("..");
        const auto a = static_cast<char32_t>(std::stoul(field, nullptr, 16));
        const auto b = dots == std::string::npos
                           ? a
                           : static_cast<char32_t>(std::stoul(field.substr(dots + 2), nullptr, 16));
        for (char32_t c = a; c <= b; ++c)
            if (covered.count(c)) {
                wanted.push_back(c);
                text += Utf8(c) + " ";
            }
    }
    ASSERT_GT(wanted.size(), 1000u);
    const auto data = Generate(text, Param("", 24));
    std::set<uint64_t> flagged;
    for (const auto& g : data->glyphs)
        if (g->isEmoji) flagged.insert(g->codePoint);
    // Skin tone modifiers extend the space before them into one cluster.
    for (char32_t c : wanted)
        EXPECT_TRUE(flagged.count(Packed(c)) || flagged.count((uint64_t{' '} << 32) | Packed(c)))
            << std::hex << static_cast<uint32_t>(c);
}

TEST(FreeTypeTextDelegateTest, LimitsLinesAndBadInput) {
    TextGeneratorParam limited = Param("", 72);
    limited.limitWidth = 200;
    limited.limitHeight = 100;
    const auto fitted =
        Generate("a rather long single line of caption text that must shrink", limited);
    ASSERT_FALSE(fitted->glyphs.empty());
    EXPECT_LE(fitted->width, 200.0f);
    EXPECT_LE(fitted->height, 100.0f);
    EXPECT_GT(fitted->width, 150.0f);  // shrunk by the smaller ratio, not further

    TextGeneratorParam centred = Param("", 72);
    centred.textAlignment = 2;
    const auto lines = Generate("ab\ncdefgh", centred);
    ASSERT_EQ(lines->glyphs.size(), 8u);  // the line feed has an empty box and is left out
    const TextGlyph& a = *lines->glyphs[0];
    const TextGlyph& b = *lines->glyphs[1];
    EXPECT_NEAR((a.x + b.x + b.width) / 2, lines->width / 2, 1.0);
    EXPECT_GT(a.y, lines->glyphs[2]->y);  // first line above the second (y up)
    EXPECT_NEAR(lines->glyphs[2]->x, 0, 1.0);

    for (const std::string& bad : {std::string(), std::string("ab\xFF"), std::string("\xC0\x80")}) {
        const auto d = Generate(bad, Param("", 72));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->glyphs.empty());
        EXPECT_EQ(d->width, 0.0f);
    }
    EXPECT_TRUE(Generate("abc", Param("", 0))->glyphs.empty());
    EXPECT_TRUE(Generate("abc", Param("", -5))->glyphs.empty());
    // Unknown family: the default face still draws.
    const auto unknown = Generate("abc", Param("No Such Family Anywhere", 40));
    ASSERT_EQ(unknown->glyphs.size(), 3u);
    EXPECT_NE(unknown->glyphs[0]->bitmap->data, nullptr);
}

TEST(FreeTypeTextDelegateTest, BoldAndItalicOfTheDefaultFace) {
    const auto plain = Generate("l", Param("", 72));
    TextGeneratorParam bold = Param("", 72);
    bold.faceType = 1;
    const auto heavy = Generate("l", bold);
    ASSERT_EQ(plain->glyphs.size(), 1u);
    ASSERT_EQ(heavy->glyphs.size(), 1u);
    const auto ink = [](const TesqoBitmap& b) {
        long sum = 0;
        for (size_t i = 3; i < b.ByteCount(); i += 4) sum += b.data[i];
        return sum;
    };
    EXPECT_GT(ink(*heavy->glyphs[0]->bitmap), ink(*plain->glyphs[0]->bitmap) * 5 / 4);
}

// Captions name their font by its file's path. A path fontconfig has never seen (a copy of DejaVu
// Serif under another name) draws with that file, as the family's name does; a file that does
// not open draws with the default face and says so.
TEST(FreeTypeTextDelegateTest, AFontFilePathDrawsWithThatFile) {
    const std::string serif = platform::text::FontCatalog::MatchFile("DejaVu Serif");
    ASSERT_NE(serif.find("DejaVuSerif"), std::string::npos) << serif;
    testkit::TempDir dir;
    const std::string copy = dir.File("Brand Serif.TTF");
    {
        std::ifstream in(serif, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    const std::string text = "Raj fig";
    const auto glyphs = [&](const std::string& font) {
        const auto data = Generate(text, Param(font, 48));
        std::vector<std::vector<float>> boxes;
        std::vector<std::vector<uint8_t>> planes;
        for (const auto& g : data->glyphs) {
            boxes.push_back({g->x, g->y, g->width, g->height, g->inkLeft, g->inkWidth});
            planes.push_back(g->bitmap->width > 0 ? Alpha(*g->bitmap) : std::vector<uint8_t>());
        }
        return std::make_pair(boxes, planes);
    };
    const auto byFamily = glyphs("DejaVu Serif");
    const auto defaultFace = glyphs("");
    ASSERT_EQ(byFamily.first.size(), text.size());
    ASSERT_NE(byFamily.first, defaultFace.first);  // the default face is another one

    const auto byPath = glyphs(copy);
    EXPECT_EQ(byPath.first, byFamily.first);
    EXPECT_EQ(byPath.second, byFamily.second);

    testkit::UmbLogCapture log;
    const auto missing = glyphs(dir.File("missing.ttf"));
    EXPECT_EQ(missing.first, defaultFace.first);
    EXPECT_TRUE(log.Contains("missing.ttf does not open"));
}

TEST(FreeTypeTextDelegateTest, ThreadsGetTheSameGlyphs) {
    const std::string text = "Hi \xF0\x9F\x98\x80 there";
    const auto reference = Generate(text, Param("", 40));
    std::vector<std::shared_ptr<TextBitmapData>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = Generate(text, Param("", 40)); });
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        ASSERT_EQ(r->glyphs.size(), reference->glyphs.size());
        for (size_t i = 0; i < r->glyphs.size(); ++i) {
            const TesqoBitmap& a = *r->glyphs[i]->bitmap;
            const TesqoBitmap& b = *reference->glyphs[i]->bitmap;
            ASSERT_EQ(a.ByteCount(), b.ByteCount());
            if (a.data) {
                EXPECT_EQ(0, std::memcmp(a.data.get(), b.data.get(), a.ByteCount()));
            }
        }
    }
}

TEST(FreeTypeTextDelegateTest, LongTextCompletes) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "word word\n";
    const auto data = Generate(text, Param("", 12));
    EXPECT_EQ(data->glyphs.size(), 90000u);
}

}  // namespace
}  // namespace zerivo::nerbo

namespace zerivo::nerbo {
namespace {

// Runs in a fresh process whose fontconfig sees only the DejaVu fonts.
void DrawWithoutEmojiFont() {
    testkit::TempDir dir("x1_fonts");
    const std::string conf = dir.File("fonts.conf");
    testkit::WriteFileText(conf,
                           "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                           "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                               dir.File("cache") + "</cachedir></fontconfig>");
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    if (*platform::text::EmojiSet::FontFile()) std::exit(2);
    const auto data = Generate(
        "A\xF0\x9F\x98\x80"
        "b",
        Param("", 48));
    if (data->glyphs.size() != 3) std::exit(3);
    for (const auto& g : data->glyphs)
        if (g->isEmoji) std::exit(4);
    if (!data->glyphs[0]->bitmap->data || !data->glyphs[2]->bitmap->data) std::exit(5);
    std::exit(0);
}

TEST(FreeTypeTextDelegateDeathTest, WithoutTheEmojiFontTextStillDraws) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawWithoutEmojiFont(), testing::ExitedWithCode(0), "");
}

// Runs in a fresh process whose fontconfig sees only a family of one face, so that the default
// face has no bold or italic face and the face types style it synthetically. Each style is
// compared with hb-view of outlines that single_face_fonts.py styled itself.
void DrawSyntheticStyles() {
    namespace ts = platform::text::testsupport;
    testkit::TempDir dir("single_face");
    const ts::SingleFaceFonts fonts = ts::MakeSingleFaceFonts(dir.path());
    if (!fonts.ok()) std::exit(2);
    const std::string conf = dir.File("fonts.conf");
    testkit::WriteFileText(conf,
                           "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                           "<fontconfig><dir>" +
                               dir.File("face") + "</dir><cachedir>" + dir.File("cache") +
                               "</cachedir><include ignore_missing=\"yes\">"
                               "/etc/fonts/conf.d/90-synthetic.conf</include></fontconfig>");
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    if (platform::text::FontCatalog::MatchFile("") != fonts.face) std::exit(3);
    struct Case {
        int32_t faceType;
        const char* style;
    };
    int failed = 0;
    for (const Case& c :
         {Case{0, "regular"}, Case{1, "bold"}, Case{2, "oblique"}, Case{3, "boldoblique"}}) {
        TextGeneratorParam param = Param("", 72);
        param.faceType = c.faceType;
        const std::string text = "fj AV";
        const auto data = Generate(text, param);
        const ts::GreyImage ref = ts::HbView(fonts.Reference(c.style), text, 72, 16);
        if (data->glyphs.size() != text.size() || ref.empty()) std::exit(4);
        const ts::GreyImage ours = Compose(*data, ref.width, ref.height, 16);
        const ts::Difference d =
            ts::Compare(ours, ref, std::string("delegate_") + c.style, ts::kEdgeTolerance);
        std::fprintf(stderr, "%s: max difference %d at %d,%d, mean at edges %.2f\n", c.style, d.max,
                     d.x, d.y, d.edgeMean);
        if (d.max > ts::kEdgeTolerance || d.edgeMean > ts::kEdgeMeanTolerance) ++failed;
    }
    std::exit(failed ? 10 + failed : 0);
}

TEST(FreeTypeTextDelegateDeathTest, SyntheticBoldAndObliqueOfAFamilyWithOneFace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawSyntheticStyles(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zerivo::nerbo
