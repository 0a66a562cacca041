/*
 * Builds, multiplies and inverts 4x4 float matrices and applies them to points. The point
 * functions share one Transform, which reads the matrix by columns or by rows depending on the
 * strides it is given. Results are computed from copied inputs or in local arrays before they are
 * stored, which is what lets outputs overlap inputs. Functions that can fail return false.
 */
#include "engine/tools/Matrix4x4.h"

#include <cmath>
#include <cstring>

namespace zerivo {

void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            // Row `row` of a times column c of b, so a point transformed by the product meets b
            // first and a second.
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = sum;
        }
    }
    // Written only now because out may be a or b, whose elements every sum above still needs.
    std::memcpy(out, r, sizeof(r));
}

void MakeTranslationMatrix(const float v[3], float out[16]) {
    // Copied before the fill below, which would wipe v if it overlaps out.
    const float x = v[0], y = v[1], z = v[2];
    // Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4x4 matrix.
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    out[12] = x;
    out[13] = y;
    out[14] = z;
}

void MakeScaleMatrix(const float v[3], float out[16]) {
    const float x = v[0], y = v[1], z = v[2];
    for (int i = 0; i < 16; ++i) out[i] = 0.0f;
    out[0] = x;
    out[5] = y;
    out[10] = z;
    out[15] = 1.0f;
}

void MakeRotationXMatrix(float angle, float out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = 0.0f;
    // The Y axis goes to (0, c, s) and the Z axis to (0, -s, c). With an angle of π, c is -1 and s
    // nearly 0, so y and z change sign.
    const float c = std::cos(angle), s = std::sin(angle);
    out[0] = 1.0f;
    out[5] = c;
    out[6] = s;
    out[9] = -s;
    out[10] = c;
    out[15] = 1.0f;
}

namespace {

// Element (row, col) of a matrix stored with the given strides.
bool Transform(const float* m, int row_stride, int col_stride, const float p[3], float out[3]) {
    // Strides 1 and 4 read m[c * 4 + r], the column-major layout; strides 4 and 1 read m[r * 4 +
    // c], which amounts to using the transpose.
    auto e = [&](int r, int c) { return m[r * row_stride + c * col_stride]; };
    const float x = p[0], y = p[1], z = p[2];
    const float w = e(3, 0) * x + e(3, 1) * y + e(3, 2) * z + e(3, 3);
    if (w == 0.0f) return false;
    // Held locally because out may overlap m, which the loop is still reading.
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = (e(i, 0) * x + e(i, 1) * y + e(i, 2) * z + e(i, 3)) / w;
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    return true;
}

}  // namespace

bool TransformPoint3D(const float m[16], const float p[3], float out[3]) {
    return Transform(m, 1, 4, p, out);
}

bool TransformPoint3DRowMajor(const float m[16], const float p[3], float out[3]) {
    return Transform(m, 4, 1, p, out);
}

bool TransformPoints2D(const float m[16], const float* in, int32_t count, float* out) {
    if (count < 2 || count % 2 != 0) return false;
    for (int32_t i = 0; i < count; i += 2) {
        // The pair is copied before its output is written, so `in` and `out` may be the same
        // array. Partly shifted overlap could still overwrite pairs not yet read.
        const float p[3] = {in[i], in[i + 1], 0.0f};
        float q[3];
        if (!TransformPoint3D(m, p, q)) return false;
        out[i] = q[0];
        out[i + 1] = q[1];
    }
    return true;
}

bool InvertMatrix4x4(float m[16]) {
    float inv[16];
    // Each inv element is a signed 3x3 minor of m, already transposed into its place in the
    // adjugate. The same formulas serve row-major storage, since the inverse of a transpose is the
    // transpose of the inverse.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
             m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
             m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
             m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
              m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
             m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
             m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
             m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
              m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
             m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
              m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
              m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
             m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Expansion along m[0] to m[3], reusing four cofactors from above. For a scale of (2, 2, 2,
    // 1), det is 8 and inv[0] is 4, giving 0.5 after the division.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f || !std::isfinite(det)) return false;
    for (float& v : inv) {
        v /= det;
        // A very small determinant can push a quotient past the float range. m is still untouched
        // here, so the caller keeps its matrix.
        if (!std::isfinite(v)) return false;
    }
    std::memcpy(m, inv, sizeof(inv));
    return true;
}

}  // namespace zerivo
