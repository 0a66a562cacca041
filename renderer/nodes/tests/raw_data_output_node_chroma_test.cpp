// The raw output's chroma sharpening: a plane blurred as the loaders' bilinear chroma and the
// output's 2x2 average blur it comes back within rounding; flat planes stay flat; interleaved
// planes change only their own samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "renderer/nodes/RawDataOutputNodeChroma.h"

namespace tolm {
namespace {

// [1/8, 3/4, 1/8] along rows and columns, edges repeated, rounded to bytes.
std::vector<uint8_t> Blur(const std::vector<uint8_t>& plane, int w, int h) {
    auto at = [&](int x, int y) {
        return double(plane[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
    };
    std::vector<uint8_t> out(plane.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    sum += (i == 0 ? 0.75 : 0.125) * (j == 0 ? 0.75 : 0.125) * at(x + i, y + j);
                }
            }
            out[size_t(y) * w + x] = uint8_t(sum + 0.5);
        }
    }
    return out;
}

TEST(RawDataOutputNodeChromaTest, UndoesTheBlurKeepsFlatPlanesAndOtherSamples) {
    struct Case {
        const char* name;
        int width, height;
        uint32_t step;  // 1 planar, 2 interleaved
        bool flat;
    };
    const Case cases[] = {
        {"planar", 37, 23, 1, false},    {"interleaved", 36, 20, 2, false},
        {"one_column", 1, 9, 1, false},  {"one_row", 9, 1, 2, false},
        {"flat_planar", 16, 8, 1, true}, {"flat_interleaved", 15, 7, 2, true},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Smooth chroma with a few sharp steps, as in a decoded picture.
        std::vector<uint8_t> original(size_t(c.width) * c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int base = c.flat ? 77 : 60 + 3 * x + 2 * y + ((x / 5 + y / 4) % 2) * 90;
                original[size_t(y) * c.width + x] = uint8_t(std::clamp(base, 16, 240));
            }
        }
        const std::vector<uint8_t> blurred = Blur(original, c.width, c.height);
        // Rows padded past the samples; the other channel of an interleaved row holds noise.
        const size_t stride = size_t(c.width) * c.step + 5;
        std::vector<uint8_t> rows(stride * c.height);
        for (uint8_t& byte : rows) byte = uint8_t(random());
        const std::vector<uint8_t> untouched = rows;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                rows[y * stride + x * c.step] = blurred[size_t(y) * c.width + x];
            }
        }
        std::vector<int16_t> scratch;
        rawchroma::UndoBilinearChroma(rows.data(), stride, uint32_t(c.width), uint32_t(c.height),
                                      c.step, &scratch);
        double blurSquares = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            blurSquares += (double(blurred[i]) - original[i]) * (double(blurred[i]) - original[i]);
        }
        int worst = 0;
        double squares = 0;
        for (int y = 0; y < c.height; ++y) {
            for (size_t b = 0; b < stride; ++b) {
                const size_t i = y * stride + b;
                if (b % c.step != 0 || b >= size_t(c.width) * c.step) {
                    ASSERT_EQ(rows[i], untouched[i]) << "row " << y << " byte " << b;
                    continue;
                }
                const int d = int(rows[i]) - original[size_t(y) * c.width + b / c.step];
                worst = std::max(worst, std::abs(d));
                squares += double(d) * d;
            }
        }
        if (c.flat) {
            EXPECT_EQ(worst, 0);
        } else {
            // Undone, at most a quarter of the blur's squared error remains (6 dB).
            EXPECT_LE(squares, blurSquares / 4.0) << squares / blurSquares;
        }
    }
    // An empty plane is left alone.
    std::vector<int16_t> scratch;
    uint8_t byte = 9;
    rawchroma::UndoBilinearChroma(&byte, 1, 0, 1, 1, &scratch);
    rawchroma::UndoBilinearChroma(&byte, 1, 1, 0, 1, &scratch);
    EXPECT_EQ(byte, 9);
}

}  // namespace
}  // namespace tolm
