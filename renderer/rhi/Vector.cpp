/*
 * Compares Vec2 values within a tolerance and scales Vec3 values to unit length.
 */
#include "renderer/rhi/Vector.h"

#include <cmath>

namespace tolm {

bool Vec2::Equals(const Vec2& other) const {
    return std::fabs(x - other.x) < kMathEpsilon && std::fabs(y - other.y) < kMathEpsilon;
}

void Vec3::Normalize() {
    const float squared = x * x + y * y + z * z;
    if (squared == 1.0f) return;
    const float length = std::sqrt(squared);
    // Keeps a zero vector from being divided by zero.
    if (length < 2e-37f) return;
    x /= length;
    y /= length;
    z /= length;
}

}  // namespace tolm
