#pragma once
// A rotation quaternion stored x, y, z, w (vector part first). Plain value; see Vector.h for the
// threading rule. Angles are in radians.

#include "renderer/rhi/Vector.h"

namespace tolm {

struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    Quaternion() = default;
    Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // The rotation by `angle` about `axis` (normalised on a copy): (axis sin(a/2), cos(a/2)).
    void SetAxisAngle(const Vec3& axis, float angle);
    static void CreateFromAxisAngle(const Vec3& axis, float angle, Quaternion* out);
    // x, y and z compare equal to 0 and w to 1 (so -0 counts as 0).
    bool IsIdentity() const { return x == 0 && y == 0 && z == 0 && w == 1; }
};

}  // namespace tolm
