// The default video bit rate by picture size and quality level.

#include <gtest/gtest.h>

#include <climits>

#include "engine/media/encode/BitrateByQuality.h"

namespace encode_test {
namespace {

using zerivo::nerbo::CalcBitrateByQuality;

TEST(BitrateByQualityTest, QualityDefaultBySizeAndLevel) {
    struct Case {
        int32_t quality;
        int64_t width, height;
        int32_t kbps;
    };
    const Case cases[] = {
        {1, 720, 1280, 3600},  // 3.0 x 1200
        {5, 540, 960, 800},    // 1.0 x 800
        {5, 192, 144, 50},     // 27648 pixels, the first limit itself
        {5, 193, 144, 120},    // one column past it
        {5, 320, 240, 120},    // 76800
        {5, 480, 360, 240},    // 172800
        {5, 541, 480, 500},    // 259680
        {5, 1280, 720, 1200},  // 921600
        {5, 1281, 720, 1500},
        {0, 1920, 1080, 5250},  // 3.5 x 1500
        {10, 1920, 1080, 5250},
        {6, 1280, 720, 1800},   // 1.5 x 1200
        {-3, 1280, 720, 6000},  // 5.0 x 1200
        {5, 0, 0, 50},
        // 65536 x 65536 overflows 32-bit pixel counts; the largest base applies.
        {5, 65536, 65536, 1500},
        // |INT_MIN - 5| does not fit 32 bits; the rate is capped.
        {INT_MIN, 1920, 1080, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " " << c.width << "x" << c.height);
        EXPECT_EQ(CalcBitrateByQuality(c.quality, c.width, c.height), c.kbps);
    }
}

}  // namespace
}  // namespace encode_test
