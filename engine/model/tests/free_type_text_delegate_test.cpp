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
#include "testing/TestKit.h"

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
        EXPECT_EQ(g.bitmap->width, static_cast<uint32_t>(std::ceil(g.width)));
        EXPECT_EQ(g.bitmap->height, static_cast<uint32_t>(std::ceil(g.height)));
        pen += ax;
    }
    EXPECT_NEAR(data->width, std::ceil(pen), 1.0);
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
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i color=black:s=160x160,format=rgb24 -vf " +
        testkit::ShellQuote("drawtext=fontfile=" + font +
                            ":text=A:fontsize=72:fontcolor=white:x=20:y=20") +
        " -frames:v 1 -f rawvideo -pix_fmt gray " + testkit::ShellQuote(dir.File("a.gray"))));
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
    EXPECT_GE(psnr, 60.0);  // both hinted, same rasteriser settings
    RecordProperty("psnr", std::to_string(psnr));
    std::printf("A against drawtext: %.1f dB\n", psnr);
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

}  // namespace
}  // namespace zerivo::nerbo
