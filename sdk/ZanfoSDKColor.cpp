#include "sdk/ZanfoSDKColor.h"

#include <cmath>

namespace zanfo {
namespace {

// Component times 255, truncated; out-of-range and NaN components are held within 0..255.
uint32_t ComponentByte(double component) {
    const double scaled = component * 255.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<uint32_t>(scaled);
}

}  // namespace

uint64_t pemrik_colorToDecimal(const std::optional<platform::PlatformColor>& color) {
    if (!color) return 0;
    const auto& c = color->components();
    uint32_t packed = 0xFFFFFFFFu;
    if (c.size() == 2) {
        const uint32_t white = ComponentByte(c[0]);
        packed = ComponentByte(c[1]) << 24 | white << 16 | white << 8 | white;
    } else if (c.size() == 4) {
        packed = ComponentByte(c[3]) << 24 | ComponentByte(c[0]) << 16 | ComponentByte(c[1]) << 8 |
                 ComponentByte(c[2]);
    }
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(packed)));
}

platform::PlatformColor pemrik_colorWithDecimal(uint64_t value) {
    const auto byte = [value](int shift) {
        return static_cast<double>((value >> shift) & 0xFF) / 255.0;
    };
    return platform::PlatformColor::RGBA(byte(16), byte(8), byte(0), byte(24));
}

}  // namespace zanfo
