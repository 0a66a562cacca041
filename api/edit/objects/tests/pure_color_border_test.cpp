// The solid-colour border: its ARGB value, a colour stored only when that value changes, and pixel
// and relative sizes following each other once a display size is known.
#include <gtest/gtest.h>

#include <limits>

#include "api/edit/objects/ZanfoPureColorBorderInfo.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;

TEST(PureColorBorder, ColourValues) {
    struct Case {
        PlatformColor color;
        uint32_t argb;
    };
    const Case cases[] = {
        {PlatformColor::RGBA(1.0, 0.5, 0.0, 1.0), 0xFFFF7F00u},
        {PlatformColor::Grey(0.5, 1.0), 0xFF7F7F7Fu},
        {PlatformColor::RGBA(0.0, 0.0, 1.0, 0.5), 0x7F0000FFu},
        {PlatformColor::Other({0.1, 0.2, 0.3}), 0xFFFFFFFFu},
        // Out of range and NaN components stay within a byte.
        {PlatformColor::RGBA(2.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1.0),
         0xFFFF0000u},
    };
    for (const Case& c : cases) {
        ZanfoPureColorBorderInfo border;
        border.setColor(c.color);
        EXPECT_EQ(border.colorARGBHex(), c.argb) << std::hex << c.argb;
        EXPECT_TRUE(border.color());
    }
}

TEST(PureColorBorder, ColourStoredOnlyWhenItsValueDiffers) {
    ZanfoPureColorBorderInfo border;
    // Transparent black has the value of no colour: nothing is stored.
    border.setColor(PlatformColor::RGBA(0.0, 0.0, 0.0, 0.0));
    EXPECT_FALSE(border.color());

    const PlatformColor red = PlatformColor::RGBA(1.0, 0.0, 0.0, 1.0);
    border.setColor(red);
    // A different colour object of the same value keeps the first.
    border.setColor(PlatformColor::RGBA(1.0, 0.001, 0.0, 1.0));
    EXPECT_EQ(border.color(), red);
    border.setColor(std::nullopt);
    EXPECT_FALSE(border.color());
    EXPECT_EQ(border.colorARGBHex(), 0u);
}

TEST(PureColorBorder, PixelSizesFollowTheDisplayWidth) {
    // No display: relative and pixel values are stored alone.
    ZanfoPureColorBorderInfo border;
    border.setNormalizedWidth(0.02);
    border.setNormalizedCornerRadius(0.1);
    EXPECT_EQ(border.width(), 0.0);
    EXPECT_FALSE(border.isValid());
    // A display with a side of 0 is ignored.
    border.setDisplaySize({500.0, 0.0});
    EXPECT_FALSE(border.hasDisplaySize());
    EXPECT_EQ(border.width(), 0.0);
    // The first display derives the pixel values from the relative ones (factor: the width).
    border.setDisplaySize({500.0, 800.0});
    EXPECT_DOUBLE_EQ(border.width(), 10.0);
    EXPECT_DOUBLE_EQ(border.cornerRadius(), 50.0);
    EXPECT_TRUE(border.isValid());
    // Known display: the relative value sets the pixel value and back.
    border.setNormalizedWidth(0.05);
    EXPECT_DOUBLE_EQ(border.width(), 25.0);
    border.setWidth(100.0);
    EXPECT_DOUBLE_EQ(border.normalizedWidth(), 0.2);
    border.setWidth(-3.0);
    EXPECT_EQ(border.width(), 0.0);
    EXPECT_EQ(border.normalizedWidth(), 0.0);

    // A pixel width set before the first display keeps its value there and fixes the relative one;
    // a later display re-derives the pixels from it.
    ZanfoPureColorBorderInfo framed;
    framed.setWidth(10.0);
    EXPECT_EQ(framed.normalizedWidth(), 0.0);
    framed.setDisplaySize({500.0, 500.0});
    EXPECT_DOUBLE_EQ(framed.width(), 10.0);
    EXPECT_DOUBLE_EQ(framed.normalizedWidth(), 0.02);
    framed.setDisplaySize({1000.0, 300.0});
    EXPECT_DOUBLE_EQ(framed.width(), 20.0);

    testkit::UmbLogCapture log;
    framed.setWidth(std::numeric_limits<double>::infinity());
    framed.setNormalizedCornerRadius(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(framed.width(), 20.0);
    EXPECT_EQ(framed.normalizedCornerRadius(), 0.0);
    EXPECT_EQ(log.Count("ZanfoPureColorBorderInfo", "not a finite value"), 2u);
}

TEST(PureColorBorder, EqualityAndCopies) {
    ZanfoPureColorBorderInfo a;
    a.setColor(PlatformColor::Grey(1.0, 1.0));
    a.setWidth(4.0);
    a.setNormalizedCornerRadius(0.3);  // no display: not compared, pixel radius stays 0
    ZanfoPureColorBorderInfo b;
    b.setColor(PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0));
    b.setWidth(4.0);
    EXPECT_TRUE(a.isEqual(b));
    b.setCornerRadius(1.0);
    EXPECT_FALSE(a.isEqual(b));

    a.setDisplaySize({200.0, 100.0});
    const auto copy = a.copy();
    EXPECT_TRUE(copy->isEqual(a));
    EXPECT_EQ(copy->displaySize(), a.displaySize());
    EXPECT_EQ(copy->normalizedCornerRadius(), a.normalizedCornerRadius());
    copy->setWidth(9.0);
    EXPECT_EQ(a.width(), 4.0);
}

}  // namespace
}  // namespace zanfo
