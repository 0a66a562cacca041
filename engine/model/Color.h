#pragma once
// Color: an RGBA colour of four floats, each meant to lie in 0..1. A plain value; no locks.

#include <cstdint>

#include "renderer/rhi/Vector.h"

namespace zerivo::nerbo {

struct Color {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    Color() = default;
    Color(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}

    // v is 0xAARRGGBB; a value without an alpha byte (v <= 0xFFFFFF) is opaque.
    void set(uint32_t v);
    // Each channel clamped to 0..1 (NaN gives 0).
    void set(float r, float g, float b, float a);
    // ceil(channel * 255) per byte, red in the top byte.
    uint32_t toRGBA() const;
    // ceil(channel * 255) per byte, alpha in the top byte.
    uint32_t toARGB() const;
    tolm::Vec4 toVec4() const { return {red, green, blue, alpha}; }

    bool operator==(const Color&) const = default;
};

// v clamped to 0..1 (NaN gives 0).
float ClampColorChannel(float v);

}  // namespace zerivo::nerbo
