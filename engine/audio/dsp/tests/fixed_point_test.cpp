// The fixed-point routines: the square root's known values and its error over the whole int32
// range, the largest absolute value and the 32-by-16 divisions at their edges.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/audio/dsp/FixedPoint.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::fixed_point_test {
namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(SplSqrt, KnownValues) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 0}, {65536, 256}, {-65536, 256}, {1, 1}, {4, 2}, {10000, 100},
    };
    for (const auto& [value, root] : cases) EXPECT_EQ(spl_sqrt(value), root) << value;
    EXPECT_EQ(spl_sqrt(kMin32), spl_sqrt(kMax32));
}

// |result - sqrt(|x|)| <= 1 + 0.001 sqrt(|x|) over 20,000 log-spaced values of either sign.
TEST(SplSqrt, StaysCloseToTheTrueRootOverTheWholeRange) {
    constexpr int kSteps = 20000;
    for (int i = 0; i < kSteps; ++i) {
        const double x = std::exp(std::log(static_cast<double>(kMax32)) * i / (kSteps - 1));
        const int32_t value = static_cast<int32_t>(std::min<long long>(std::llround(x), kMax32));
        for (int32_t v : {value, -value}) {
            const double truth = std::sqrt(std::abs(static_cast<double>(v)));
            const double excess = std::abs(spl_sqrt(v) - truth) - (1 + 0.001 * truth);
            ASSERT_LE(excess, 0.0) << "value " << v << " gives " << spl_sqrt(v);
        }
    }
}

// The polynomial kernel over its normalised range [0.5, 1) in Q31; the truncated series is
// worst at 0.5 (about 8e-4 relative).
TEST(SplSqrt, LocalKernelApproximatesTheRootInQ31) {
    for (int64_t in = int64_t{1} << 30; in < (int64_t{1} << 31); in += 1234567) {
        const double truth = std::sqrt(static_cast<double>(in) / 2147483648.0) * 2147483648.0;
        EXPECT_NEAR(spl_sqrt_local(static_cast<int32_t>(in)), truth, truth * 1e-3) << in;
    }
}

TEST(SplMaxAbs, SaturatesAtTheLargestPositiveValue) {
    const std::vector<std::pair<std::vector<int16_t>, int16_t>> cases = {
        {{-32768}, 32767},
        {{-5, 3}, 5},
        {{}, 0},
        {{32767}, 32767},
        {{0, 0}, 0},
        {{3, -32767, 2}, 32767},
        {{32766, -1}, 32766},
        // Long enough for eight values at a time: the extreme in the blocks, then in the rest.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -32768, 15, 16, 17}, 32767},
        {{1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -1000}, 1000},
        {{-9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8}, 9},
    };
    for (const auto& [v, largest] : cases)
        EXPECT_EQ(spl_maxabs_w16(v.data(), v.size()), largest) << testing::PrintToString(v);
}

TEST(SplMaxAbs, MissingVectorLogsAndGivesZero) {
    testkit::ApmLogCapture log;
    EXPECT_EQ(spl_maxabs_w16(nullptr, 3), 0);
    EXPECT_EQ(spl_maxabs_w16(nullptr, 0), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("(nil)"), std::string::npos) << log.lines()[0];
}

TEST(SplDiv, QuotientsTruncateAndEdgesSaturate) {
    struct Case {
        int32_t num;
        int16_t den;
        int32_t quotient;
        int16_t low16;
    };
    const Case cases[] = {
        {7, 0, kMax32, 32767},
        {-7, 2, -3, -3},
        {100000, 1, 100000, -31072},
        {-100, 7, -14, -14},
        {-100, -7, 14, 14},
        {kMax32, -1, -kMax32, 1},
        {kMin32, 1, kMin32, 0},
        // The true quotient 2^31 does not fit: the largest int32, and its low 16 bits are 0.
        {kMin32, -1, kMax32, 0},
        {3 * 65536 + 5, 1, 3 * 65536 + 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + " / " + std::to_string(c.den));
        EXPECT_EQ(spl_div_w32w16(c.num, c.den), c.quotient);
        EXPECT_EQ(spl_div_w32w16_resw16(c.num, c.den), c.low16);
    }
}

}  // namespace
}  // namespace zanfo_apm::fixed_point_test
