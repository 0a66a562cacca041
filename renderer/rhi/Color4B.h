#pragma once
// A four-byte RGBA colour (red, green, blue, alpha), all 0 when made. Plain value.

#include <cstdint>

namespace tolm {

struct Color4B {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    Color4B() = default;
    Color4B(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color4B&) const = default;
};

}  // namespace tolm
