/*
 * Builds, composes, inverts and applies 4 x 4 transforms. The static creators write a complete
 * matrix into the caller's output and do nothing when that pointer is null. Translate, Scale and
 * the rotations each build such a matrix in a local and pass it to the member Multiply, which
 * defers to the static one, so the order of composition is decided in a single place. No step
 * checks its input for NaN or infinity, and only Inverse reports failure.
 */
#include "renderer/rhi/Mat4.h"

#include <cmath>
#include <cstring>

namespace tolm {
namespace {

// Reads the same by rows or by columns, so it fits the column-major layout unchanged.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

Mat4& MakeIdentityMatrix(Mat4& out) {
    static const Mat4 identity;  // built once, thread-safe
    std::memcpy(out.m, identity.m, sizeof(out.m));
    return out;
}

Mat4::Mat4() {
    std::memcpy(m, kIdentity, sizeof(m));
}

Mat4::Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
           float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44) {
    // The arguments come in rows but land in columns: m14, m24 and m34, the last column as
    // written, go to m[12], m[13] and m[14], where a translation belongs.
    m[0] = m11, m[4] = m12, m[8] = m13, m[12] = m14;
    m[1] = m21, m[5] = m22, m[9] = m23, m[13] = m24;
    m[2] = m31, m[6] = m32, m[10] = m33, m[14] = m34;
    m[3] = m41, m[7] = m42, m[11] = m43, m[15] = m44;
}

void Mat4::SetIdentity() {
    std::memcpy(m, kIdentity, sizeof(m));
}

void Mat4::Set(const Mat4& other) {
    std::memcpy(m, other.m, sizeof(m));
}

// There is no tolerance: an element off by one rounding step makes this false, so false does not
// mean that the transform has a visible effect.
bool Mat4::IsIdentity() const {
    return std::memcmp(m, kIdentity, sizeof(m)) == 0;
}

// Maps l..r, b..t and -n..-f each to -1..1, the OpenGL clip range, for a view looking down
// negative z. With l = 0 and r = 200, m[0] is 0.01 and m[12] is -1, so x = 50 gives -0.5. The two
// bounds of each pair must differ, since their difference is a divisor.
void Mat4::CreateOrthographic(float l, float r, float b, float t, float n, float f, Mat4* out) {
    if (!out) return;
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0] = 2 / (r - l);
    out->m[5] = 2 / (t - b);
    out->m[10] = 2 / (n - f);
    out->m[12] = (r + l) / (l - r);
    out->m[13] = (t + b) / (b - t);
    out->m[14] = (f + n) / (n - f);
    out->m[15] = 1;
}

void Mat4::CreateTranslation(const Vec3& t, Mat4* out) {
    if (!out) return;
    out->SetIdentity();
    out->m[12] = t.x;
    out->m[13] = t.y;
    out->m[14] = t.z;
}

void Mat4::CreateScale(const Vec3& s, Mat4* out) {
    if (!out) return;
    out->SetIdentity();
    out->m[0] = s.x;
    out->m[5] = s.y;
    out->m[10] = s.z;
}

void Mat4::CreateRotation(const Quaternion& q, Mat4* out) {
    if (!out) return;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    float* o = out->m;
    // Example: a quarter turn about z has z = w = 0.7071, so o[0] is 0 and o[1] is 1, and the x
    // axis turns onto the y axis.
    o[0] = 1 - 2 * (y * y + z * z);
    o[1] = 2 * (x * y + z * w);
    o[2] = 2 * (x * z - y * w);
    o[3] = 0;
    o[4] = 2 * (x * y - z * w);
    o[5] = 1 - 2 * (x * x + z * z);
    o[6] = 2 * (y * z + x * w);
    o[7] = 0;
    o[8] = 2 * (x * z + y * w);
    o[9] = 2 * (y * z - x * w);
    o[10] = 1 - 2 * (x * x + y * y);
    o[11] = 0;
    o[12] = 0, o[13] = 0, o[14] = 0, o[15] = 1;
}

void Mat4::CreateRotation(const Vec3& axis, float angle, Mat4* out) {
    if (!out) return;
    float x = axis.x, y = axis.y, z = axis.z;
    const float q = x * x + y * y + z * z;
    if (q != 1.0f) {
        const float length = std::sqrt(q);
        // Keeps a zero or tiny axis from being a divisor; its components are then used as they
        // are.
        if (length > 1e-6f) {
            x /= length;
            y /= length;
            z /= length;
        }
    }
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1 - c;
    float* o = out->m;
    // Rodrigues' formula, one column per line. For the z axis and a quarter turn, c = 0 and s = k
    // = 1, which gives o[1] = 1 and o[4] = -1.
    o[0] = x * x * k + c, o[1] = x * y * k + z * s, o[2] = x * z * k - y * s, o[3] = 0;
    o[4] = x * y * k - z * s, o[5] = y * y * k + c, o[6] = y * z * k + x * s, o[7] = 0;
    o[8] = x * z * k + y * s, o[9] = y * z * k - x * s, o[10] = z * z * k + c, o[11] = 0;
    o[12] = 0, o[13] = 0, o[14] = 0, o[15] = 1;
}

void Mat4::Multiply(const Mat4& a, const Mat4& b, Mat4* out) {
    if (!out) return;
    // Collected apart from the output, because the member Multiply passes this matrix as both a
    // and out; writing directly would overwrite elements still to be read.
    float product[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // Column c of the product is a applied to column c of b. A scale by 2 times a
            // translation by 5 has 2 * 5 = 10 in m[12]; the opposite order leaves 5.
            product[4 * c + r] = a.m[r] * b.m[4 * c] + a.m[4 + r] * b.m[4 * c + 1] +
                                 a.m[8 + r] * b.m[4 * c + 2] + a.m[12 + r] * b.m[4 * c + 3];
        }
    }
    std::memcpy(out->m, product, sizeof(product));
}

void Mat4::Multiply(const Mat4& other) {
    Multiply(*this, other, this);
}

Mat4 Mat4::operator*(const Mat4& other) const {
    Mat4 result;
    Multiply(*this, other, &result);
    return result;
}

void Mat4::Translate(float x, float y, float z) {
    TranslateVec3(Vec3(x, y, z));
}

// Being multiplied on the right, the offset passes through what the matrix already holds: after a
// scale by 2, moving by 5 shifts the result by 10.
void Mat4::TranslateVec3(const Vec3& t) {
    Mat4 op;
    CreateTranslation(t, &op);
    Multiply(op);
}

void Mat4::Scale(float x, float y, float z) {
    ScaleVec3(Vec3(x, y, z));
}

void Mat4::ScaleVec3(const Vec3& s) {
    Mat4 op;
    CreateScale(s, &op);
    Multiply(op);
}

void Mat4::RotateQuaternion(const Quaternion& q) {
    Mat4 op;
    CreateRotation(q, &op);
    Multiply(op);
}

void Mat4::Rotate(const Vec3& axis, float angle) {
    Mat4 op;
    CreateRotation(axis, angle, &op);
    Multiply(op);
}

bool Mat4::Inverse() {
    // An alias of m, not a copy, so m must stay untouched until all of inv and the determinant are
    // computed.
    const float* a = m;
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // The first column of the matrix times the first row of the adjugate, which reuses four
    // cofactors instead of expanding again.
    const float determinant = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // Written as a negated "greater than" so that a NaN determinant is refused too. The limit is
    // absolute: a uniform scale by 1e-13 has a determinant near 1e-39 and counts as singular.
    if (!(std::fabs(determinant) > 2e-37f)) return false;
    const float scale = 1.0f / determinant;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] * scale;
    return true;
}

Mat4 Mat4::GetInversed() const {
    Mat4 copy = *this;
    // The result is dropped, so a caller that must recognise a singular matrix has to call Inverse
    // itself.
    copy.Inverse();
    return copy;
}

// With w = 1 the translation applies in full, as for a point; with w = 0 it drops out, as for a
// direction. The fourth component is not computed, so no perspective division happens.
void Mat4::TransformVector(float x, float y, float z, float w, Vec3* out) const {
    if (!out) return;
    out->x = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    out->y = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    out->z = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
}

}  // namespace tolm
