// The uniform draw: its first values from seed 0, the period and range of the 20-bit sequence,
// scaling into [lo, hi), and a null seed.

#include "engine/audio/effects/UniformRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zanfo_aem {
namespace uniform_random_test {
namespace {

TEST(UniformRandomTest, FirstDrawsFromSeedZero) {
    unsigned seed = 0;
    EXPECT_FLOAT_EQ(uniform(&seed, 0.0f, 1.0f), 9.536743e-7f);
    EXPECT_EQ(seed, 1u);
    EXPECT_FLOAT_EQ(uniform(&seed, 0.0f, 1.0f), 2046 * 9.536743e-7f);
    EXPECT_EQ(seed, 2046u);
    EXPECT_FLOAT_EQ(uniform(&seed, -1.0f, 1.0f),
                    -1.0f + 2.0f * ((2045u * 2046u + 1u) % (1u << 20)) * 9.536743e-7f);
}

TEST(UniformRandomTest, FullPeriodStaysInRange) {
    // 2045 = 1 mod 4 and the increment is odd: every one of the 2^20 seeds comes up once.
    std::vector<bool> seen(1u << 20, false);
    unsigned seed = 12345;
    float low = 10, high = -10;
    for (unsigned i = 0; i < (1u << 20); ++i) {
        const float v = uniform(&seed, -3.0f, 5.0f);
        ASSERT_LT(seed, 1u << 20);
        ASSERT_FALSE(seen[seed]) << i;
        seen[seed] = true;
        low = std::min(low, v), high = std::max(high, v);
    }
    EXPECT_EQ(seed, 12345u);
    EXPECT_FLOAT_EQ(low, -3.0f);
    EXPECT_LT(high, 5.0f);
    EXPECT_GT(high, 4.9999f);
}

TEST(UniformRandomTest, NullSeedGivesLow) {
    EXPECT_EQ(uniform(nullptr, 2.5f, 7.0f), 2.5f);
}

}  // namespace
}  // namespace uniform_random_test
}  // namespace zanfo_aem
