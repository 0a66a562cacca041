// The colour matrices against known colours, and the layout converters that libyuv lacks.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/media/decode/convert/TesqoColorSpace.h"

using namespace zerivo::nerbo;

namespace {

// RGBA of full-range (Y, Cb, Cr) through a column-major matrix.
std::array<float, 4> Apply(const float* m, float y, float cb, float cr) {
    const float in[4] = {y, cb, cr, 1.0f};
    std::array<float, 4> out{};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) out[row] += m[col * 4 + row] * in[col];
    }
    return out;
}

TEST(ColorSpaceTest, MatricesTurnEachStandardsRedBackIntoRed) {
    // Pure red in each standard: Y = Kr, Cb = -Kr / (2 (1 - Kb)), Cr = 0.5.
    const struct {
        int32_t space;
        float kr;
        float kb;
    } cases[] = {{1, 0.2126f, 0.0722f},
                 {6, 0.2627f, 0.0593f},
                 {2, 0.299f, 0.114f},
                 {0, 0.299f, 0.114f},
                 {3, 0.299f, 0.114f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        const float cb = -c.kr / (2.0f * (1.0f - c.kb));
        const auto rgba = Apply(getConversionFactor(c.space), c.kr, cb, 0.5f);
        EXPECT_NEAR(rgba[0], 1.0f, 2e-3);
        EXPECT_NEAR(rgba[1], 0.0f, 2e-3);
        EXPECT_NEAR(rgba[2], 0.0f, 2e-3);
        EXPECT_FLOAT_EQ(rgba[3], 1.0f);
    }
}

TEST(ColorSpaceTest, Rgba64BigEndianKeepsTheHighBytesAndFlipsRows) {
    // 1 x 2 pixels: row 0 R=0x1234 G=0x5678 B=0x9ABC A=0xDEF0, row 1 all 0xFF01.
    const std::vector<uint8_t> src = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                      0xFF, 0x01, 0xFF, 0x01, 0xFF, 0x01, 0xFF, 0x01};
    std::vector<uint8_t> dst(8, 0);
    ASSERT_EQ(rgba64be_to_bgra(src.data(), 8, dst.data(), 4, 1, 2, false), 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0x9A, 0x56, 0x12, 0xDE, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(rgba64be_to_bgra(src.data(), 8, dst.data(), 4, 1, 2, true), 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x9A, 0x56, 0x12, 0xDE}));
}

TEST(ColorSpaceTest, PaletteFollowsTheIndexPlaneAtStrideTimesHeight) {
    const int32_t width = 3;
    const int32_t height = 2;
    const int32_t stride = 5;
    std::vector<uint8_t> src(stride * height + 1024, 0xCC);
    const uint8_t indexes[2][3] = {{0, 1, 2}, {2, 1, 255}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) src[y * stride + x] = indexes[y][x];
    }
    uint8_t* palette = src.data() + stride * height;
    for (int i = 0; i < 256; ++i) {
        palette[4 * i + 0] = uint8_t(i);
        palette[4 * i + 1] = uint8_t(i + 1);
        palette[4 * i + 2] = uint8_t(i + 2);
        palette[4 * i + 3] = 0xFF;
    }
    std::vector<uint8_t> dst(width * 4 * height, 0);
    ASSERT_EQ(pal8_to_bgra(src.data(), dst.data(), width, height, stride), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t i = indexes[y][x];
            const uint8_t* p = &dst[(y * width + x) * 4];
            EXPECT_EQ(p[0], i);
            EXPECT_EQ(p[1], uint8_t(i + 1));
            EXPECT_EQ(p[2], uint8_t(i + 2));
            EXPECT_EQ(p[3], 0xFF);
        }
    }
}

TEST(ColorSpaceTest, ConvertersRefuseMissingBuffersAndEmptySizes) {
    std::vector<uint8_t> buf(64 * 64 * 8);
    EXPECT_EQ(rgba64be_to_bgra(nullptr, 8, buf.data(), 4, 1, 1, false), -2);
    EXPECT_EQ(rgba64be_to_bgra(buf.data(), 8, nullptr, 4, 1, 1, false), -2);
    EXPECT_EQ(rgba64be_to_bgra(buf.data(), 8, buf.data(), 4, 0, 1, false), -2);
    EXPECT_EQ(pal8_to_bgra(buf.data(), buf.data(), 1, 0, 1), -2);
    EXPECT_EQ(pal8_to_bgra(nullptr, buf.data(), 1, 1, 1), -2);
    EXPECT_EQ(qcom_to_nv12(nullptr, buf.data(), buf.data(), 64, 32, 64), 0);
}

TEST(ColorSpaceTest, YuvaTakesChromaFromTheTopLeftOfEachBlockAndDropsAlpha) {
    const int32_t width = 4;
    const int32_t height = 3;
    std::vector<uint8_t> src(width * 4 * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &src[(y * width + x) * 4];
            p[0] = uint8_t(10 * y + x);        // Y
            p[1] = uint8_t(100 + 10 * y + x);  // U
            p[2] = uint8_t(200 + 10 * y + x);  // V
            p[3] = 0x7F;
        }
    }
    std::vector<uint8_t> y(width * height, 0xEE);
    std::vector<uint8_t> u(width / 2 * 2, 0xEE);
    std::vector<uint8_t> v(width / 2 * 2, 0xEE);
    yuva_to_i420(y.data(), u.data(), v.data(), src.data(), width * 4, width, height);
    EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 8),
              (std::vector<uint8_t>{0, 1, 2, 3, 10, 11, 12, 13}));
    EXPECT_EQ(y[8], 0xEE);  // the odd last row is left out
    EXPECT_EQ(u[0], 100);
    EXPECT_EQ(u[1], 102);
    EXPECT_EQ(v[0], 200);
    EXPECT_EQ(v[1], 202);
    EXPECT_EQ(u[2], 0xEE);
}

TEST(ColorSpaceTest, TiledNv12RowsComeOutLinear) {
    // 64 x 64: two luma tile rows; the tile of the second row follows both tiles of the first
    // tile-row pair (two columns, the second one padding). Chroma rows 0-15 come from the first
    // half of the one chroma tile, rows 16-31 from its second half.
    const int32_t width = 64;
    const int32_t height = 64;
    std::vector<uint8_t> src(8192 + 2048, 0);
    for (int i = 0; i < 2048; ++i) {
        src[i] = uint8_t(i / 64);                    // luma tile 0: its row number
        src[4096 + i] = uint8_t(100 + i / 64);       // luma tile 2
        src[8192 + i] = uint8_t(200 + i / 64 % 16);  // chroma tile: row within its half
    }
    std::vector<uint8_t> y(width * height, 0xEE);
    std::vector<uint8_t> uv(width * height / 2, 0xEE);
    EXPECT_EQ(qcom_to_nv12(src.data(), y.data(), uv.data(), width, height, width), 2);
    for (int row = 0; row < height; ++row) {
        SCOPED_TRACE(row);
        const uint8_t expected = row < 32 ? uint8_t(row) : uint8_t(100 + row - 32);
        EXPECT_EQ(y[row * width], expected);
        EXPECT_EQ(y[row * width + 63], expected);
    }
    for (int row = 0; row < height / 2; ++row) EXPECT_EQ(uv[row * width], 200 + row % 16);
}

}  // namespace
