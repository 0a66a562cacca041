// Render math against references computed here in double precision, written out from the
// textbook definitions (not from the code under test).

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/Rect.h"
#include "renderer/rhi/Transform.h"

namespace tolm {
namespace {

// A reference matrix, rows then columns.
using Ref4 = std::array<std::array<double, 4>, 4>;

Ref4 Identity() {
    Ref4 m{};
    for (int i = 0; i < 4; ++i) m[i][i] = 1;
    return m;
}

// The usual row-by-column product. With column vectors, as used here, b acts on a point before a
// does.
Ref4 Product(const Ref4& a, const Ref4& b) {
    Ref4 p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) p[r][c] += a[r][k] * b[k][c];
    return p;
}

// Maps the box to -1..1 on each axis. For l = -1.5 and r = 2.5 the scale is 2 / 4 = 0.5 and the
// offset -1 / 4 = -0.25, so x = -1.5 gives -1 and x = 2.5 gives 1. The view looks down negative z,
// so z = -n maps to -1 and z = -f to 1. Opposite bounds must differ, or the divisions are by zero.
Ref4 Ortho(double l, double r, double b, double t, double n, double f) {
    Ref4 m{};
    m[0][0] = 2 / (r - l);
    m[1][1] = 2 / (t - b);
    m[2][2] = -2 / (f - n);
    m[0][3] = -(r + l) / (r - l);
    m[1][3] = -(t + b) / (t - b);
    m[2][3] = -(f + n) / (f - n);
    m[3][3] = 1;
    return m;
}

// The offsets sit in the last column, which is the column-vector convention the other references
// follow too.
Ref4 Translation(double x, double y, double z) {
    Ref4 m = Identity();
    m[0][3] = x, m[1][3] = y, m[2][3] = z;
    return m;
}

Ref4 Scaling(double x, double y, double z) {
    Ref4 m = Identity();
    m[0][0] = x, m[1][1] = y, m[2][2] = z;
    return m;
}

// Rodrigues' rotation formula: R = I + sin(a) K + (1 - cos(a)) K^2 for the unit axis's cross
// matrix K.
Ref4 Rotation(double x, double y, double z, double angle) {
    // The formula holds for a unit axis, so the axis is scaled to length 1 first. A zero axis has
    // no direction and would divide by zero.
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length, y /= length, z /= length;
    const double k[3][3] = {{0, -z, y}, {z, 0, -x}, {-y, x, 0}};
    Ref4 m = Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double k2 = 0;
            for (int i = 0; i < 3; ++i) k2 += k[r][i] * k[i][c];
            // k2 is one element of K squared. For a quarter turn about z, K squared is -1 at (0,
            // 0), so that element becomes 1 + 0 - 1 = 0, and (1, 0) becomes 1: the x axis turns to
            // y.
            m[r][c] += std::sin(angle) * k[r][c] + (1 - std::cos(angle)) * k2;
        }
    }
    return m;
}

// Compares a column-major float matrix with a reference stored by rows. Row 0, column 3, the x
// translation, is element 4 * 3 + 0 = 12 of the flat array.
void ExpectMatches(const Mat4& actual, const Ref4& expected, double tolerance = 1e-6) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual.m[4 * c + r], expected[r][c], tolerance)
                << "row " << r << " col " << c;
        }
    }
}

TEST(RenderMath, StorageIsColumnMajorAndTheRowConstructorTransposes) {
    const Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The arguments are read as rows, so the second stored element is 5, the start of the second
    // row, and the 4 that ends the first row lands at index 12.
    EXPECT_EQ(m.m[0], 1);
    EXPECT_EQ(m.m[1], 5);
    EXPECT_EQ(m.m[2], 9);
    EXPECT_EQ(m.m[3], 13);
    EXPECT_EQ(m.m[12], 4);
    Mat4 out;
    // The matrix is dirtied first, so the check shows that every element is written and not that a
    // new matrix happens to be the identity.
    out.m[5] = 42;
    EXPECT_EQ(&MakeIdentityMatrix(out), &out);
    EXPECT_TRUE(out.IsIdentity());
    out.m[1] = -0.0f;  // the same value, other bits
    // The identity test compares bits, so negative zero fails it even though it equals zero.
    EXPECT_FALSE(out.IsIdentity());
}

TEST(RenderMath, BuildersAndTheirProductsMatchIndependentReferences) {
    struct Case {
        const char* name;
        Mat4 actual;
        Ref4 expected;
    };
    std::vector<Case> cases;
    {
        // The in-place builders below multiply onto what the matrix holds, so those cases also
        // depend on a new Mat4 being the identity.
        Mat4 m;
        Mat4::CreateOrthographic(-1.5f, 2.5f, -0.75f, 3.25f, 0.5f, 10.0f, &m);
        cases.push_back({"orthographic", m, Ortho(-1.5, 2.5, -0.75, 3.25, 0.5, 10.0)});
    }
    {
        Mat4 m;
        // Bottom 360 and top 0 flip y: the scale is 2 / -360 and the offset 1, so y = 0 maps to 1
        // and y = 360 to -1.
        Mat4::CreateOrthographic(0, 640, 360, 0, -1, 1, &m);  // a top-left pixel projection
        cases.push_back({"pixel orthographic", m, Ortho(0, 640, 360, 0, -1, 1)});
    }
    {
        Mat4 m;
        m.Translate(10, -2.5f, 0.25f);
        cases.push_back({"translate", m, Translation(10, -2.5, 0.25)});
    }
    {
        Mat4 m;
        m.Rotate(Vec3(1, 2, 3), 0.7f);
        cases.push_back({"rotate about an unnormalised axis", m, Rotation(1, 2, 3, 0.7)});
    }
    {
        Mat4 m;
        m.Scale(2, 0.5f, -1);
        cases.push_back({"scale", m, Scaling(2, 0.5, -1)});
    }
    {
        Mat4 m;
        m.Translate(3, 4, 5);
        // Each call multiplies on the right, so the last one acts first on a point. (1, 0, 0) is
        // scaled to (2, 0, 0), turned by 60 degrees to about (1, 1.732, 0), then moved to (4,
        // 5.732, 5).
        m.Rotate(Vec3(0, 0, 1), float(std::numbers::pi / 3));
        m.Scale(2, 3, 4);
        cases.push_back(
            {"T x R x S", m,
             Product(Product(Translation(3, 4, 5), Rotation(0, 0, 1, std::numbers::pi / 3)),
                     Scaling(2, 3, 4))});
    }
    {
        Mat4 projection;
        Mat4::CreateOrthographic(-2, 2, -1, 1, -1, 1, &projection);
        Mat4 model;
        model.TranslateVec3(Vec3(0.5f, -0.25f, 0));
        model.RotateQuaternion([] {
            Quaternion q;
            q.SetAxisAngle(Vec3(0, 1, 1), 1.1f);
            return q;
        }());
        model.ScaleVec3(Vec3(1.5f, 1.5f, 1));
        Mat4 mvp;
        Mat4::Multiply(projection, model, &mvp);
        const Ref4 expected =
            Product(Ortho(-2, 2, -1, 1, -1, 1),
                    Product(Product(Translation(0.5, -0.25, 0), Rotation(0, 1, 1, 1.1)),
                            Scaling(1.5, 1.5, 1)));
        cases.push_back({"projection x model", mvp, expected});
        // The product may be written over one of its inputs.
        Mat4 aliased = projection;
        // An implementation that wrote each element straight into the output would read elements
        // it had already overwritten. The result must equal the one computed into a separate
        // matrix.
        Mat4::Multiply(aliased, model, &aliased);
        cases.push_back({"aliased product", aliased, expected});
        cases.push_back({"operator*", projection * model, expected});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectMatches(c.actual, c.expected);
    }
}

TEST(RenderMath, RotationFormsAgreeAndRoundTrip) {
    // The quaternion of an axis and angle gives the same matrix as the axis form.
    const Vec3 axes[] = {{1, 0, 0}, {0, 2, 0}, {1, 1, 1}, {-0.3f, 0.8f, 0.2f}};
    for (const Vec3& axis : axes) {
        for (float angle : {0.1f, 1.0f, 2.5f, -1.2f}) {
            Quaternion q;
            q.SetAxisAngle(axis, angle);
            // Some of these axes are not of unit length, so the quaternion has length 1 only if
            // SetAxisAngle normalises the axis first.
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-6);
            Mat4 fromQuaternion, fromAxis;
            Mat4::CreateRotation(q, &fromQuaternion);
            Mat4::CreateRotation(axis, angle, &fromAxis);
            ExpectMatches(fromQuaternion, Rotation(axis.x, axis.y, axis.z, angle));
            ExpectMatches(fromAxis, Rotation(axis.x, axis.y, axis.z, angle));
            // Rotating back by the opposite angle returns every point.
            Mat4 there = fromAxis;
            there.Rotate(axis, -angle);
            ExpectMatches(there, Identity());
        }
    }
    Quaternion viaStatic;
    Quaternion::CreateFromAxisAngle(Vec3(0, 0, 5), float(std::numbers::pi), &viaStatic);
    // A quaternion stores the sine and cosine of half the angle, so a turn by pi gives z = sin(pi
    // / 2) = 1 and w = 0, whatever the length of the axis.
    EXPECT_NEAR(viaStatic.z, 1.0, 1e-6);
    EXPECT_NEAR(viaStatic.w, 0.0, 1e-6);
    // Unlike the matrix, the quaternion compares by value, so negative zeros still count as the
    // identity.
    EXPECT_TRUE(Quaternion(-0.0f, 0, -0.0f, 1).IsIdentity());

    Mat4 quarter;
    quarter.Rotate(Vec3(0, 0, 2), float(std::numbers::pi / 2));
    Vec3 rotated;
    // A positive angle about z turns x towards y, so (1, 0, 0) becomes (0, 1, 0). This pins down
    // the direction of rotation, which a round trip alone would not show.
    quarter.TransformVector(1, 0, 0, 1, &rotated);
    EXPECT_NEAR(rotated.x, 0, 1e-6);
    EXPECT_NEAR(rotated.y, 1, 1e-6);
    EXPECT_NEAR(rotated.z, 0, 1e-6);
}

TEST(RenderMath, TransformIsTranslationRotationScaleAndInvertsBack) {
    Transform only;
    only.SetScale(Vec3(2, 3, 4));
    // A position and rotation that were never set contribute nothing, so the matrix is the plain
    // scaling.
    ExpectMatches(only.GetMatrix(), Scaling(2, 3, 4));

    Transform positioned;
    positioned.SetPosition(Vec3(1, 2, 3));
    positioned.SetScale(Vec3(2, 2, 2));
    ExpectMatches(positioned.GetMatrix(), Product(Translation(1, 2, 3), Scaling(2, 2, 2)));

    Transform full;
    // The reference is taken before any setter runs, so the comparison further down also shows
    // that the matrix is rebuilt in the same storage.
    const Mat4& matrix = full.GetMatrix();
    EXPECT_TRUE(matrix.IsIdentity());
    full.SetPosition(Vec3(-4, 0.5f, 2));
    full.SetRotation(Vec3(1, -1, 0.5f), 0.9f);
    full.SetScale(Vec3(1.5f, 0.25f, 3));
    full.GetMatrix();  // the reference handed out earlier sees the rebuild
    const Ref4 expected =
        Product(Product(Translation(-4, 0.5, 2), Rotation(1, -1, 0.5, 0.9)), Scaling(1.5, 0.25, 3));
    ExpectMatches(matrix, expected);

    // Inverse round trip: M x M^-1 = I, and points come back.
    Mat4 inverse = matrix.GetInversed();
    // The tolerance is ten times wider than the default because the rounding of the inversion and
    // of the float product add up.
    ExpectMatches(matrix * inverse, Identity(), 1e-5);
    Vec3 moved, back;
    // The fourth argument is w. With 1 the translation applies to the point.
    matrix.TransformVector(0.3f, -0.7f, 1.1f, 1, &moved);
    inverse.TransformVector(moved.x, moved.y, moved.z, 1, &back);
    EXPECT_NEAR(back.x, 0.3, 1e-5);
    EXPECT_NEAR(back.y, -0.7, 1e-5);
    EXPECT_NEAR(back.z, 1.1, 1e-5);

    Mat4 translated;
    translated.Translate(10, 0, 0);
    translated.TransformVector(1, 2, 3, 1, &moved);
    EXPECT_FLOAT_EQ(moved.x, 11);
    EXPECT_FLOAT_EQ(moved.y, 2);
    EXPECT_FLOAT_EQ(moved.z, 3);
}

TEST(RenderMath, SingularMatricesStayUnchanged) {
    Mat4 tiny;
    tiny.m[0] = 1e-38f;  // determinant 1e-38
    const Mat4 before = tiny;
    // The determinant is tiny but not zero, yet the matrix is already refused. Inverse reports it
    // by returning false and must not leave a half-written result, hence the comparison of all
    // bytes.
    EXPECT_FALSE(tiny.Inverse());
    EXPECT_EQ(std::memcmp(tiny.m, before.m, sizeof(tiny.m)), 0);
    Mat4 zero;
    std::memset(zero.m, 0, sizeof(zero.m));
    // GetInversed has no way to report failure: for a singular matrix it returns an unchanged
    // copy, so callers who care must use Inverse.
    EXPECT_EQ(std::memcmp(zero.GetInversed().m, zero.m, sizeof(zero.m)), 0);
}

TEST(RenderMath, VectorsAndRectanglesCompareWithinTheFloatEpsilon) {
    Vec3 v(3, 0, 4);
    v.Normalize();
    // The length of (3, 0, 4) is 5, which gives 3 / 5 = 0.6 and 4 / 5 = 0.8.
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    Vec3 zero;
    // A zero vector has no direction and stays zero; dividing by its length would give NaN.
    zero.Normalize();
    EXPECT_EQ(zero.x, 0);
    EXPECT_FALSE(std::isnan(zero.y));

    const Rect a(1, 2, 3, 4);
    EXPECT_TRUE(a.Equals(Rect(1 + 1e-8f, 2 + 1e-8f, 3 + 1e-8f, 4 + 1e-8f)));
    // 1e-6 added to 3 survives float rounding as about 9.5e-7, well above the float epsilon of
    // about 1.19e-7, so the rectangles differ.
    EXPECT_FALSE(a.Equals(Rect(1, 2, 3 + 1e-6f, 4)));
    EXPECT_FALSE(a.Equals(Rect(1, 2 + 1e-6f, 3, 4)));
    // The far edges are the origin plus the size: 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_FLOAT_EQ(a.GetMaxX(), 4);
    EXPECT_FLOAT_EQ(a.GetMaxY(), 6);
    Vec2 i;
    i.SetInt(-3, 7);
    EXPECT_TRUE(i.Equals(Vec2(-3, 7)));
}

}  // namespace
}  // namespace tolm
