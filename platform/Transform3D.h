#pragma once
// Transform3D: a 4 x 4 matrix of doubles in place of the platform's 3-D layer transform, named
// m11 .. m44 row by row. Zero-initialised (not the identity); Identity() gives the identity.
// A plain value; any thread.

namespace platform {

struct Transform3D {
    double m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 0, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 0, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 0;

    static constexpr Transform3D Identity() {
        Transform3D t;
        t.m11 = t.m22 = t.m33 = t.m44 = 1;
        return t;
    }

    bool operator==(const Transform3D&) const = default;
};

}  // namespace platform
