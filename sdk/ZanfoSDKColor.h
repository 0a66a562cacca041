#pragma once
// Colour packing of the public layer: a colour as the 32-bit value 0xAARRGGBB (each component
// times 255, cut to an integer and kept within 0..255), sign-extended to 64 bits, so that a colour
// with alpha 128 or more reads negative as a signed number (opaque white -1, opaque black
// -16777216). Pure functions; safe from any thread.

#include <cstdint>
#include <optional>

#include "platform/PlatformColor.h"

namespace zanfo {

// Two components (white, alpha) give white to red, green and blue; a count other than two or four
// gives opaque white; no colour gives 0.
uint64_t pemrik_colorToDecimal(const std::optional<platform::PlatformColor>& color);
// An RGB colour from the low 32 bits (alpha 24..31, red 16..23, green 8..15, blue 0..7, each
// divided by 255); higher bits are ignored.
platform::PlatformColor pemrik_colorWithDecimal(uint64_t value);

// The colour as 0xRRGGBB, as drawn over one cleared (opaque black) pixel without alpha: each byte
// is round(component x alpha x 255), components and alpha held within 0..1 (NaN reads 0). Grey
// gives its white to all three; a colour of another space draws nothing (0, with a log line). The
// video crop's and the image crop's fill colours.
uint32_t pemrik_colorRGB(const platform::PlatformColor& color);

}  // namespace zanfo
