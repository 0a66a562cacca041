#pragma once
// Colours as 32-bit values: 0xAARRGGBB out of a colour, and a colour out of one. A grey colour
// gives its white to red, green and blue; a colour of another space, or no colour, gives 0. Each
// component is held within 0..1 (NaN reads 0), multiplied by 255 and truncated. Pure functions;
// safe from any thread.

#include <cstdint>
#include <optional>

#include "platform/PlatformColor.h"

namespace zanfo {

uint32_t zanfo_argbHex(const std::optional<platform::PlatformColor>& color);
// zanfo_argbHex & 0xFFFFFF.
uint32_t zanfo_rgbHex(const std::optional<platform::PlatformColor>& color);
// An RGB colour: alpha bits 24-31, red 16-23, green 8-15, blue 0-7, each / 255.
platform::PlatformColor zanfo_colorFromHex(uint32_t value);

}  // namespace zanfo
