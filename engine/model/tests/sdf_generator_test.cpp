/*
 * Checks the padded distance field that SdfGenerator builds from a glyph's alpha, and that
 * TextGenerator hands its work to a delegate. Small synthetic bitmaps go through Generate, which
 * pairs the returned pixels with their padded size so that a test can read a channel by
 * coordinate. The codes are worked out by hand for blocks and single pixels, while rendered glyphs
 * are compared with an external Python script. Field coordinates include the padding, so source
 * pixel (x, y) is found at (x + p, y + p).
 */
#include "engine/model/SdfGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/TextGenerator.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

// w x h RGBA pixels whose alpha is `alpha` (other bytes stay 0).
std::vector<uint8_t> Filled(uint32_t w, uint32_t h, uint8_t alpha) {
    // The cast widens the product before it is formed, so w * h * 4 is not computed in 32 bits.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha;
    return rgba;
}

// A generated field with four interleaved bytes per pixel. Code is the distance code and Low its
// complement to 256, while Alpha carries the source alpha, 0 in the padding. The accessors check
// neither the pointer nor the bounds, so a test must assert `pixels` first.
struct Field {
    uint32_t width = 0;
    uint32_t height = 0;
    TesqoBitmap::Pixels pixels;
    int Code(uint32_t x, uint32_t y) const { return pixels[(y * width + x) * 4 + 1]; }
    int Low(uint32_t x, uint32_t y) const { return pixels[(y * width + x) * 4 + 0]; }
    int Blue(uint32_t x, uint32_t y) const { return pixels[(y * width + x) * 4 + 2]; }
    int Alpha(uint32_t x, uint32_t y) const { return pixels[(y * width + x) * 4 + 3]; }
};

// The size is computed here, not reported by the generator, and a refused request still yields a
// Field, with null pixels.
Field Generate(const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t p) {
    SdfGenerator generator;
    Field f{w + 2 * p, h + 2 * p, generator.generate(rgba, w, h, p)};
    return f;
}

TEST(SdfGenerator, TransparentGlyphAndMissingPixelsGiveCodeZero) {
    std::vector<uint8_t> clear = Filled(5, 4, 0);
    // The casts give both list entries one type, which the braced list needs. A null source with a
    // valid size is accepted and gives the same result as a fully transparent one.
    for (const uint8_t* source :
         {static_cast<const uint8_t*>(clear.data()), static_cast<const uint8_t*>(nullptr)}) {
        Field f = Generate(source, 5, 4, 3);
        ASSERT_TRUE(f.pixels);
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                EXPECT_EQ(f.Code(x, y), 0);
                EXPECT_EQ(f.Low(x, y), 0);
                EXPECT_EQ(f.Alpha(x, y), 0);
            }
    }
}

TEST(SdfGenerator, OpaqueBlockWithPaddingTwelve) {
    const uint32_t w = 140, h = 140, p = 12;
    std::vector<uint8_t> rgba = Filled(w, h, 255);
    Field f = Generate(rgba.data(), w, h, p);
    ASSERT_TRUE(f.pixels);
    ASSERT_EQ(f.width, w + 2 * p);
    struct Case {
        uint32_t x, y;
        int code, low, alpha;
    };
    // The code is 128 plus or minus 2 per pixel of distance to the nearest pixel of the other
    // kind, plus inside. The corner pixel is 1 away from the padding: 128 + 2 = 130. At 64 pixels
    // the sum is 256, which is held to 255, while low is 256 - 256 = 0.
    const Case cases[] = {
        {p, p, 130, 126, 255},           // outermost glyph pixel (corner)
        {p + 40, p, 130, 126, 255},      // outermost glyph pixel (top edge)
        {p - 1, p + 40, 126, 130, 0},    // padding next to the glyph
        {p + 1, p + 40, 132, 124, 255},  // second row in
        {p - 2, p + 40, 124, 132, 0},    // two pixels out
        {0, p + 40, 128 - 2 * 12, 256 - 104, 0},
        {p + 63, p + 70, 255, 0, 255},  // 64 pixels from the nearest outside pixel
        {p + 70, p + 70, 255, 0, 255},
        {p + 62, p + 70, 254, 2, 255},  // 63 pixels: code 254
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(f.Code(c.x, c.y), c.code);
        EXPECT_EQ(f.Low(c.x, c.y), c.low);
        EXPECT_EQ(f.Blue(c.x, c.y), 0);
        EXPECT_EQ(f.Alpha(c.x, c.y), c.alpha);
    }
}

TEST(SdfGenerator, IsolatedPixelAndInsideThreshold) {
    struct Case {
        uint8_t alpha;
        int centre, side, diagonal;
    };
    // Alpha 128 is the lowest value that counts as inside. A diagonal neighbour is sqrt(2) away,
    // so 128 - 2.83 gives 125.
    const Case cases[] = {
        {255, 130, 126, 125},
        {128, 130, 126, 125},
        {127, 0, 0, 0},  // outside: no inside pixel anywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alpha));
        std::vector<uint8_t> rgba = Filled(5, 5, 0);
        // Source pixel (2, 2) is the middle of the 5 x 5 bitmap; with padding 2 it is read back at
        // (4, 4).
        rgba[(2 * 5 + 2) * 4 + 3] = c.alpha;
        Field f = Generate(rgba.data(), 5, 5, 2);
        ASSERT_TRUE(f.pixels);
        EXPECT_EQ(f.Code(4, 4), c.centre);
        EXPECT_EQ(f.Alpha(4, 4), c.alpha);
        EXPECT_EQ(f.Code(3, 4), c.side);
        EXPECT_EQ(f.Code(4, 5), c.side);
        EXPECT_EQ(f.Code(3, 3), c.diagonal);
        EXPECT_EQ(f.Code(5, 5), c.diagonal);
        // The modulo covers the field without an inside pixel, where both bytes are 0 instead of 0
        // and 256.
        EXPECT_EQ(f.Low(3, 3), (256 - c.diagonal) % 256);
    }
}

TEST(SdfGenerator, OversizedFieldIsRefused) {
    SdfGenerator generator;
    EXPECT_FALSE(generator.generate(nullptr, SdfGenerator::kMaxSide, 1, 1));
    // In 32 bits the padded sides would wrap to 0xFFFFFFFF and 0xFFFFFFFD, and their product to 3,
    // so a wrapped size could pass for a tiny field.
    EXPECT_FALSE(generator.generate(nullptr, 1, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_FALSE(generator.generate(nullptr, 0, 0, 0));
}

// Every printable ASCII glyph at 72 px against an exact Euclidean transform (scipy).
TEST(SdfGenerator, PrintableAsciiWithinOneCodeOfExactTransform) {
    FreeTypeTextDelegate delegate;
    TextGeneratorParam param;
    param.fontName = "DejaVu Sans";
    param.fontSize = 72;
    testkit::TempDir dir("sdf_edt");
    std::string records;
    int glyphs = 0;
    for (char c = 0x21; c < 0x7F; ++c) {
        std::shared_ptr<TextBitmapData> text =
            delegate.generateTextBitmap(std::string(1, c), param);
        ASSERT_TRUE(text);
        ASSERT_EQ(text->glyphs.size(), 1u) << c;
        const TesqoBitmap& glyph = *text->glyphs[0]->bitmap;
        // Generate accepts null as a blank glyph, so a missing bitmap has to be caught here.
        ASSERT_TRUE(glyph.data) << c;
        const uint32_t p = 12;
        Field f = Generate(glyph.data.get(), glyph.width, glyph.height, p);
        ASSERT_TRUE(f.pixels);
        std::string alpha, codes;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                // The script gets the field's own alpha, padding included, so its input has the
                // same size and alignment as the codes.
                alpha.push_back(static_cast<char>(f.Alpha(x, y)));
                codes.push_back(static_cast<char>(f.Code(x, y)));
            }
        // One record is a text line with label, width and height, then width * height alpha bytes
        // and as many code bytes, with no separator.
        records += "0x" + std::to_string(static_cast<int>(c)) + " " + std::to_string(f.width) +
                   " " + std::to_string(f.height) + "\n" + alpha + codes;
        ++glyphs;
    }
    const std::string input = dir.File("fields.bin");
    ASSERT_TRUE(testkit::WriteFileText(input, records));
    testkit::CommandResult result = testkit::RunCommand(
        "/usr/bin/python3 " +
        testkit::ShellQuote(testkit::SourceDir() + "/engine/model/tests/sdf_edt_reference.py") +
        " " + testkit::ShellQuote(input));
    ASSERT_TRUE(result.ok());
    std::istringstream lines(result.output);
    std::string name;
    int worst = 0, seen = 0;
    while (lines >> name >> worst) {
        ++seen;
        EXPECT_LE(worst, 1) << "glyph " << name;
    }
    // The loop above ends at the first line it cannot parse, so without this count empty or
    // cut-off output would pass.
    EXPECT_EQ(seen, glyphs);
}

// Keeps the last request and answers with width 7, a marker by which the test recognises this
// delegate's result.
class RecordingDelegate : public TesqoTextDelegate {
  public:
    std::shared_ptr<TextBitmapData> generateTextBitmap(const std::string& text,
                                                       const TextGeneratorParam& param) override {
        lastText = text;
        lastSize = param.fontSize;
        auto data = std::make_shared<TextBitmapData>();
        data->width = 7;
        return data;
    }
    std::string lastText;
    int32_t lastSize = 0;
};

TEST(TextGenerator, CallsTheDelegateOrAnswersNull) {
    TextGenerator generator("unused.ttf");
    TextGeneratorParam param;
    param.fontSize = 72;
    // Without a delegate there is no fallback: the answer is null.
    EXPECT_EQ(generator.generate("abc", param, nullptr), nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<TextBitmapData> data = generator.generate("abc", param, delegate);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->width, 7);
    EXPECT_EQ(delegate->lastText, "abc");
    EXPECT_EQ(delegate->lastSize, 72);
}

}  // namespace
}  // namespace zerivo::nerbo
