// Colour packing: 0xAARRGGBB both ways (alpha bytes survive the trip) and the 0xRRGGBB fill
// colour read from a cleared pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/PlatformColor.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;

// Checks the conversions between PlatformColor and packed integers against known values, then
// sends 256 packed values through both directions. The packed result is a 32-bit number
// sign-extended to 64 bits, so an alpha of 128 or more fills the upper half with ones. The fill
// colour is tested apart, since it blends over black, limits its input and rounds where the
// packing truncates.
TEST(ZanfoSDKColorTest, DecimalPackingKnownValues) {
    EXPECT_EQ(static_cast<int64_t>(pemrik_colorToDecimal(PlatformColor::RGBA(1, 0, 0, 1))), -65536);
    EXPECT_EQ(pemrik_colorToDecimal(PlatformColor::Grey(0.5, 1)), 0xFFFFFFFFFF7F7F7Full);
    // Alpha below 128 stays positive.
    EXPECT_EQ(pemrik_colorToDecimal(PlatformColor::RGBA(0, 0, 1, 0.25)), 0x3F0000FFull);
    // A colour of another space gives all ones, the same bits as opaque white.
    EXPECT_EQ(pemrik_colorToDecimal(PlatformColor::Other({0.1, 0.2, 0.3})), 0xFFFFFFFFFFFFFFFFull);

    const PlatformColor half = pemrik_colorWithDecimal(0x80FF0000);
    ASSERT_EQ(half.components().size(), 4u);
    EXPECT_EQ(half.components()[0], 1.0);
    EXPECT_EQ(half.components()[1], 0.0);
    EXPECT_DOUBLE_EQ(half.components()[3], 128.0 / 255.0);
}

// Every byte of every channel comes back unchanged through the colour and the packing.
TEST(ZanfoSDKColorTest, EveryByteSurvivesTheRoundTrip) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
        // As byte runs from 0 to 255, each channel takes all 256 values. Red, green and blue
        // differ from one another in every step, so swapped channels cannot pass: byte 0 packs to
        // 0x00FF005A.
        const uint32_t packed = byte << 24 | (255 - byte) << 16 | byte << 8 | (byte ^ 0x5A);
        const uint64_t back = pemrik_colorToDecimal(pemrik_colorWithDecimal(packed));
        EXPECT_EQ(static_cast<uint32_t>(back), packed) << "byte " << byte;
        EXPECT_EQ(back >> 32, byte >= 128 ? 0xFFFFFFFFu : 0u) << "byte " << byte;
    }
}

TEST(ZanfoSDKColorTest, ColorRGBDrawsOverAClearedPixel) {
    // Each channel is held to 0..1, multiplied by alpha and rounded: white at alpha 0.5 gives
    // 127.5, which becomes 0x80, and grey 1 at 0.25 gives 63.75, which becomes 0x40.
    const struct {
        const char* name;
        PlatformColor color;
        uint32_t rgb;
    } cases[] = {
        {"opaque red", PlatformColor::RGBA(1, 0, 0, 1), 16711680u},
        {"opaque mix", PlatformColor::RGBA(0.2, 0.4, 0.6, 1), 0x336699u},
        {"half white over black", PlatformColor::RGBA(1, 1, 1, 0.5), 0x808080u},
        {"transparent", PlatformColor::RGBA(1, 1, 1, 0), 0u},
        {"grey", PlatformColor::Grey(0.5, 1), 0x808080u},
        {"half grey", PlatformColor::Grey(1, 0.25), 0x404040u},
        {"components held to 0..1", PlatformColor::RGBA(2, -1, 0.5, 3), 0xFF0080u},
        {"NaN reads 0", PlatformColor::RGBA(NAN, 1, 1, 1), 0x00FFFFu},
        {"NaN alpha draws nothing", PlatformColor::RGBA(1, 1, 1, NAN), 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pemrik_colorRGB(c.color), c.rgb) << c.name;
    }
}

TEST(ZanfoSDKColorTest, ColorRGBOfAnUnknownSpaceIsBlackAndLogged) {
    testkit::UmbLogCapture capture;
    EXPECT_EQ(pemrik_colorRGB(PlatformColor::Other({1, 1, 1, 1, 1})), 0u);
    // A transparent colour also reads 0, so the log line is what tells the two apart.
    EXPECT_EQ(capture.Count("ZanfoSDKColor", "colorRGB"), 1u);
}

}  // namespace
}  // namespace zanfo
