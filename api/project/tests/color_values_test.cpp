// Colours as the project stores them: the sign-extended 0xAARRGGBB decimal, written with the
// 64-bit writer and read back through its low 32 bits.
#include <gtest/gtest.h>

#include <optional>

#include "api/edit/objects/KTPDictionary.h"
#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace {

using platform::PlatformColor;

TEST(ColorValues, StoredDecimalsAndReadBack) {
    struct Case {
        const char* name;
        std::optional<PlatformColor> color;
        int64_t stored;
        PlatformColor read;
    };
    const double grey = 127.0 / 255.0;
    const Case cases[] = {
        {"white", PlatformColor::RGBA(1, 1, 1, 1), -1, PlatformColor::RGBA(1, 1, 1, 1)},
        {"black", PlatformColor::RGBA(0, 0, 0, 1), -16777216, PlatformColor::RGBA(0, 0, 0, 1)},
        {"red", PlatformColor::RGBA(1, 0, 0, 1), -65536, PlatformColor::RGBA(1, 0, 0, 1)},
        {"grey 0.5", PlatformColor::Grey(0.5, 1), static_cast<int32_t>(0xFF7F7F7Fu),
         PlatformColor::RGBA(grey, grey, grey, 1)},
        {"half-transparent blue", PlatformColor::RGBA(0, 0, 1, 0.5), 0x7F0000FF,
         PlatformColor::RGBA(0, 0, 1, grey)},
        {"three components", PlatformColor::Other({0.2, 0.4, 0.6}), -1,
         PlatformColor::RGBA(1, 1, 1, 1)},
        {"out of range", PlatformColor::RGBA(2, -1, 0, 1), -65536, PlatformColor::RGBA(1, 0, 0, 1)},
        {"none", std::nullopt, 0, PlatformColor::RGBA(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KTPDictionary d;
        d.pemrik_setLong(static_cast<int64_t>(pemrik_colorToDecimal(c.color)), "Color");
        EXPECT_EQ(d.pemrik_longValueForKey("Color"), c.stored);
        EXPECT_EQ(pemrik_colorWithDecimal(static_cast<uint64_t>(d.pemrik_longValueForKey("Color"))),
                  c.read);
        // The positive number with the same low 32 bits reads as the same colour.
        const uint64_t positive = static_cast<uint32_t>(c.stored);
        EXPECT_EQ(pemrik_colorWithDecimal(positive), c.read);
    }
    // A missing key reads as transparent black.
    EXPECT_EQ(pemrik_colorWithDecimal(
                  static_cast<uint64_t>(KTPDictionary().pemrik_longValueForKey("Color"))),
              PlatformColor::RGBA(0, 0, 0, 0));
}

}  // namespace
}  // namespace zanfo
