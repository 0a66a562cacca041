#pragma once
// A 4 x 4 float matrix, column-major: the element of row r and column c is m[4c + r], so the
// translation of an affine matrix is in m[12], m[13], m[14]. Vectors are columns multiplied from
// the left. Every composing operation multiplies on the right (this = this x op), so Translate,
// Rotate, Scale on the identity give T x R x S. Angles are in radians. Plain value; see Vector.h
// for the threading rule.

#include "renderer/rhi/Quaternion.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

struct Mat4 {
    float m[16];

    Mat4();  // identity
    // Sixteen values given row by row (m11, m12, m13, m14, m21, ...), stored column by column.
    Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
         float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44);

    void SetIdentity();
    void Set(const Mat4& other);
    // True when the 16 values are bit for bit those of the identity (a -0 is not a 0 here).
    bool IsIdentity() const;

    static void CreateOrthographic(float left, float right, float bottom, float top, float zNear,
                                   float zFar, Mat4* out);
    static void CreateTranslation(const Vec3& t, Mat4* out);
    static void CreateScale(const Vec3& s, Mat4* out);
    // The rotation of a unit quaternion (not normalised here).
    static void CreateRotation(const Quaternion& q, Mat4* out);
    // The right-handed rotation about `axis` (normalised unless its squared length is exactly 1
    // or its length is 1e-6 or less).
    static void CreateRotation(const Vec3& axis, float angle, Mat4* out);

    void Multiply(const Mat4& other);                               // this = this x other
    static void Multiply(const Mat4& a, const Mat4& b, Mat4* out);  // out may be a or b
    Mat4 operator*(const Mat4& other) const;

    void Translate(float x, float y, float z);
    void TranslateVec3(const Vec3& t);
    void Scale(float x, float y, float z);
    void ScaleVec3(const Vec3& s);
    void RotateQuaternion(const Quaternion& q);
    void Rotate(const Vec3& axis, float angle);

    // Inverts in place through the adjugate. False, and the matrix unchanged, when the absolute
    // determinant is 2e-37 or less.
    bool Inverse();
    // An inverted copy; the unchanged copy when the matrix is singular.
    Mat4 GetInversed() const;

    // The first three components of this x (x, y, z, w).
    void TransformVector(float x, float y, float z, float w, Vec3* out) const;
};

// Writes the identity into `out` (copied from one process-wide identity) and returns `out`.
Mat4& MakeIdentityMatrix(Mat4& out);

}  // namespace tolm
