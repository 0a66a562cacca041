/*
 * Checks that two small audio records compare by their fields, with floats compared by value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tools/AudioEffect.h"
#include "engine/tools/AudioFade.h"

namespace zerivo::nerbo {
namespace {

TEST(AudioRecordsTest, EqualityFollowsTheFields) {
    EXPECT_EQ((AudioFade{1, 1000000}), (AudioFade{1, 1000000}));
    EXPECT_NE((AudioFade{1, 1000000}), (AudioFade{1, 1000001}));
    EXPECT_NE((AudioFade{1, 1000000}), (AudioFade{2, 1000000}));

    // Negative zero has other bits than zero, so a bytewise comparison would fail here.
    EXPECT_EQ((AudioEffect{3, 0.0f}), (AudioEffect{3, -0.0f}));
    EXPECT_NE((AudioEffect{3, 0.5f}), (AudioEffect{4, 0.5f}));
    EXPECT_NE((AudioEffect{3, 0.5f}), (AudioEffect{3, 0.25f}));
    const AudioEffect nan{3, std::nanf("")};
    // A NaN is unequal even to itself, so both operators must agree on that.
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
}

}  // namespace
}  // namespace zerivo::nerbo
