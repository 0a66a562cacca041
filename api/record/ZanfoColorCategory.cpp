/*
 * Packs a platform colour into a 32-bit integer and builds a colour from one. Packing picks the
 * components by colour space, checks their count before indexing them and converts each through
 * ComponentByte; the RGB form is the same value with the alpha bits masked off. As 0 also stands
 * for no usable colour, a caller cannot tell that case from fully transparent black.
 */
#include "api/record/ZanfoColorCategory.h"

#include <cmath>

#include "sdk/ZanfoSDKColor.h"

namespace zanfo {
namespace color_category_detail {

// A component in 0..255: held within 0..1 (NaN reads 0), times 255, truncated.
uint32_t ComponentByte(double value) {
    // The negated test also catches NaN, which must not reach the integer cast below. Truncation
    // makes 0.5 give 127 (from 127.5).
    if (!(value > 0.0)) return 0;
    if (value > 1.0) value = 1.0;
    return static_cast<uint32_t>(value * 255.0);
}

}  // namespace color_category_detail

uint32_t zanfo_argbHex(const std::optional<platform::PlatformColor>& color) {
    using color_category_detail::ComponentByte;
    if (!color) return 0;
    const auto& c = color->components();
    double red = 0, green = 0, blue = 0, alpha = 0;
    switch (color->space()) {
        case platform::PlatformColor::Space::kGrey:
            if (c.size() != 2) return 0;
            red = green = blue = c[0];
            alpha = c[1];
            break;
        case platform::PlatformColor::Space::kRGB:
            if (c.size() != 4) return 0;
            red = c[0];
            green = c[1];
            blue = c[2];
            alpha = c[3];
            break;
        case platform::PlatformColor::Space::kOther:
            return 0;
    }
    // Opaque red (1, 0, 0, 1) gives 0xFFFF0000.
    return (ComponentByte(alpha) << 24) | (ComponentByte(red) << 16) | (ComponentByte(green) << 8) |
           ComponentByte(blue);
}

uint32_t zanfo_rgbHex(const std::optional<platform::PlatformColor>& color) {
    return zanfo_argbHex(color) & 0xFFFFFFu;
}

platform::PlatformColor zanfo_colorFromHex(uint32_t value) {
    return pemrik_colorWithDecimal(value);
}

}  // namespace zanfo
