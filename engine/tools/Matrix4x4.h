#pragma once
// 4x4 matrix operations on caller storage: 16 floats in column-major order (row r, column c at
// index c * 4 + r), vectors as columns, translation at indices 12, 13, 14. Nothing allocates; every
// function is pure and may run on any thread. Outputs may alias inputs.

#include <cstdint>

namespace zerivo {

// out = a × b.
void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16]);
// Identity with (x, y, z) at indices 12, 13, 14.
void MakeTranslationMatrix(const float v[3], float out[16]);
// Diagonal (x, y, z, 1).
void MakeScaleMatrix(const float v[3], float out[16]);
// Rotation about the X axis by `angle` radians.
void MakeRotationXMatrix(float angle, float out[16]);
// m × (x, y, z, 1) with the perspective divide. A zero w writes nothing and returns false.
bool TransformPoint3D(const float m[16], const float p[3], float out[3]);
// The same with the matrix read by rows.
bool TransformPoint3DRowMajor(const float m[16], const float p[3], float out[3]);
// Each (x, y) pair of `in` becomes the first two coordinates of TransformPoint3D of (x, y, 0).
// An odd or non-positive count writes nothing and returns false; so does a pair with a zero w
// (the pairs before it are written).
bool TransformPoints2D(const float m[16], const float* in, int32_t count, float* out);
// Inverts in place (adjugate over determinant). A singular matrix (determinant 0), or one whose
// inverse does not fit in floats, is left unchanged and reported by false.
bool InvertMatrix4x4(float m[16]);

}  // namespace zerivo
