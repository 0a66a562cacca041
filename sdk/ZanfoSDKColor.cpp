/*
 * Packs colours into integers and unpacks them, with two kinds of rounding. pemrik_colorToDecimal
 * cuts each component through ComponentByte and keeps alpha as a byte, while pemrik_colorRGB
 * multiplies alpha into the channels through DrawnByte and rounds. The same half-bright white
 * therefore gives 127 in one and 128 in the other.
 */
#include "sdk/ZanfoSDKColor.h"

#include <cmath>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

// Component times 255, truncated; out-of-range and NaN components are held within 0..255.
uint32_t ComponentByte(double component) {
    const double scaled = component * 255.0;
    // Written as a negation so that NaN, which fails any comparison, lands here too; converting
    // NaN to an integer is undefined.
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<uint32_t>(scaled);
}

// Within 0..1; NaN reads 0.
double UnitComponent(double component) {
    if (!(component > 0.0)) return 0.0;
    return component < 1.0 ? component : 1.0;
}

// One channel drawn with `alpha` over black, rounded to a byte.
uint32_t DrawnByte(double component, double alpha) {
    return static_cast<uint32_t>(std::lround(UnitComponent(component) * alpha * 255.0));
}

}  // namespace

uint64_t pemrik_colorToDecimal(const std::optional<platform::PlatformColor>& color) {
    if (!color) return 0;
    const auto& c = color->components();
    // Stays in place as opaque white when neither component count below matches.
    uint32_t packed = 0xFFFFFFFFu;
    if (c.size() == 2) {
        const uint32_t white = ComponentByte(c[0]);
        packed = ComponentByte(c[1]) << 24 | white << 16 | white << 8 | white;
    } else if (c.size() == 4) {
        packed = ComponentByte(c[3]) << 24 | ComponentByte(c[0]) << 16 | ComponentByte(c[1]) << 8 |
                 ComponentByte(c[2]);
    }
    // The step through int32_t turns the top alpha bit into the sign, which the widening then
    // repeats: 0x80000000 becomes 0xFFFFFFFF80000000. A direct cast would leave the upper half
    // zero.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(packed)));
}

platform::PlatformColor pemrik_colorWithDecimal(uint64_t value) {
    const auto byte = [value](int shift) {
        return static_cast<double>((value >> shift) & 0xFF) / 255.0;
    };
    return platform::PlatformColor::RGBA(byte(16), byte(8), byte(0), byte(24));
}

uint32_t pemrik_colorRGB(const platform::PlatformColor& color) {
    const auto& c = color.components();
    // The space must match as well as the count, unlike pemrik_colorToDecimal, which looks at the
    // count alone.
    if (color.space() == platform::PlatformColor::Space::kGrey && c.size() == 2) {
        const uint32_t white = DrawnByte(c[0], UnitComponent(c[1]));
        return white << 16 | white << 8 | white;
    }
    if (color.space() == platform::PlatformColor::Space::kRGB && c.size() == 4) {
        const double alpha = UnitComponent(c[3]);
        return DrawnByte(c[0], alpha) << 16 | DrawnByte(c[1], alpha) << 8 | DrawnByte(c[2], alpha);
    }
    UMB_LOGW("ZanfoSDKColor",
             "colorRGB: a colour of %zu components in no RGB or grey space reads as black",
             c.size());
    return 0;
}

}  // namespace zanfo
