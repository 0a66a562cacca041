/*
 * Builds rotation quaternions from an axis and an angle.
 */
#include "renderer/rhi/Quaternion.h"

#include <cmath>

namespace tolm {

void Quaternion::SetAxisAngle(const Vec3& axis, float angle) {
    Vec3 unit = axis;
    unit.Normalize();
    // Quaternions use half the angle: a half turn about z gives roughly (0, 0, 1, 0).
    const float half = angle * 0.5f;
    const float s = std::sin(half);
    x = unit.x * s;
    y = unit.y * s;
    z = unit.z * s;
    w = std::cos(half);
}

void Quaternion::CreateFromAxisAngle(const Vec3& axis, float angle, Quaternion* out) {
    if (out) out->SetAxisAngle(axis, angle);
}

}  // namespace tolm
