#pragma once
// Small value types of the image module used by the render hardware interface: a size and an
// unsigned rectangle (the state manager's viewport stack compares rectangles). Plain values.

#include <cstdint>

namespace tolm {

struct Size2U {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size2U&) const = default;
};

struct Rect4U {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Rect4U&) const = default;
};

}  // namespace tolm
