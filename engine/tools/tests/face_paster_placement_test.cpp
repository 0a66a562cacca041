/*
 * Checks the 4x4 matrix helpers against Eigen, and the placement of a picture on a face against
 * formulas worked out by hand. Matrices are plain arrays of 16 floats in column-major order, the
 * layout Eigen is told to use, so the same numbers go to both sides without conversion. Random
 * matrices come from fixed seeds, so a failing round can be repeated. Where a function must refuse
 * its input, the output is filled beforehand and checked to be unchanged.
 */
#include "engine/tools/FacePasterPlacement.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/tools/Matrix4x4.h"

namespace zerivo {
namespace {

using Mat = Eigen::Matrix<float, 4, 4, Eigen::ColMajor>;

// The map only views the array, but returning a Mat copies it, so the caller may overwrite the
// array afterwards.
Mat ToEigen(const float* m) {
    return Eigen::Map<const Mat>(m);
}

// Well-conditioned: a dominant diagonal plus noise.
Mat RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Mat m;
    for (int i = 0; i < 16; ++i) m.data()[i] = u(rng);
    // Diagonal entries end up between 3 and 5, while the other three in a row add up to at most 3
    // in size. That keeps the matrix invertible, so the inversion below may be asserted.
    m += Mat::Identity() * 4.0f;
    return m;
}

TEST(Matrix4x4Test, AgreesWithEigen) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        const Mat a = RandomMatrix(rng), b = RandomMatrix(rng);
        float out[16];
        MultiplyMatrix4x4(a.data(), b.data(), out);
        EXPECT_TRUE(ToEigen(out).isApprox(a * b, 1e-5f)) << round;

        float inv[16];
        // The inversion works in place, so it gets a copy and `a` stays intact for the checks that
        // follow.
        std::memcpy(inv, a.data(), sizeof(inv));
        ASSERT_TRUE(InvertMatrix4x4(inv));
        const Mat expected = a.inverse();
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(inv[i], expected.data()[i], 1e-5f) << round;

        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        const float p[3] = {u(rng), u(rng), u(rng)};
        // The reference for a 3D point: extend it with w = 1, multiply, then divide by the
        // resulting w.
        const Eigen::Vector4f h = a * Eigen::Vector4f(p[0], p[1], p[2], 1.0f);
        float q[3];
        ASSERT_TRUE(TransformPoint3D(a.data(), p, q));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], h[i] / h[3], 1e-5f);
        // Reading the same 16 floats by rows instead of by columns is the same as using the
        // transpose.
        const Eigen::Vector4f hr = a.transpose() * Eigen::Vector4f(p[0], p[1], p[2], 1.0f);
        ASSERT_TRUE(TransformPoint3DRowMajor(a.data(), p, q));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], hr[i] / hr[3], 1e-5f);

        // The count passed below is in floats, not points: 4 floats are two x, y pairs. The second
        // pair is (p[2], p[0]), and it is the one compared, which shows that the function goes on
        // past the first point.
        const float pts[4] = {p[0], p[1], p[2], p[0]};
        float outs[4];
        ASSERT_TRUE(TransformPoints2D(a.data(), pts, 4, outs));
        // A 2D point is transformed with z = 0 and w = 1.
        const Eigen::Vector4f h2 = a * Eigen::Vector4f(p[2], p[0], 0.0f, 1.0f);
        EXPECT_NEAR(outs[2], h2[0] / h2[3], 1e-5f);
        EXPECT_NEAR(outs[3], h2[1] / h2[3], 1e-5f);
    }
}

TEST(Matrix4x4Test, SingularAndDegenerateInputsAreReported) {
    float zeros[16] = {};
    EXPECT_FALSE(InvertMatrix4x4(zeros));
    for (float v : zeros) EXPECT_EQ(v, 0.0f);

    // Two equal columns: determinant 0, left unchanged, no NaNs.
    Mat m = Mat::Identity();
    m.col(1) = m.col(0);
    float copy[16];
    std::memcpy(copy, m.data(), sizeof(copy));
    EXPECT_FALSE(InvertMatrix4x4(copy));
    // A bytewise comparison also catches a partly written result that a check of single elements
    // could miss.
    EXPECT_EQ(std::memcmp(copy, m.data(), sizeof(copy)), 0);

    // A determinant that underflows the inverse out of the float range.
    float tiny[16] = {};
    tiny[0] = tiny[5] = tiny[10] = tiny[15] = 1e-20f;
    EXPECT_FALSE(InvertMatrix4x4(tiny));
    EXPECT_EQ(tiny[0], 1e-20f);

    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float in[4] = {1, 2, 3, 4};
    float out[4] = {9, 9, 9, 9};
    // Three floats leave half a point over and zero floats hold none; both are refused before
    // anything is written.
    EXPECT_FALSE(TransformPoints2D(id, in, 3, out));
    EXPECT_FALSE(TransformPoints2D(id, in, 0, out));
    EXPECT_EQ(out[0], 9.0f);

    float flat[16] = {};  // w is 0 everywhere
    const float p[3] = {1, 2, 3};
    float q[3] = {7, 7, 7};
    // With w = 0 the division has no result, so the call fails and `q` keeps its 7s.
    EXPECT_FALSE(TransformPoint3D(flat, p, q));
    EXPECT_EQ(q[0], 7.0f);
}

TEST(Matrix4x4Test, BuildersAndDisplayMapping) {
    float m[16];
    const float v[3] = {2, 3, 4};
    MakeTranslationMatrix(v, m);
    EXPECT_TRUE(ToEigen(m).isApprox((Eigen::Affine3f(Eigen::Translation3f(2, 3, 4))).matrix()));
    MakeScaleMatrix(v, m);
    EXPECT_TRUE(ToEigen(m).isApprox(Eigen::Vector4f(2, 3, 4, 1).asDiagonal().toDenseMatrix()));
    MakeRotationXMatrix(0.7f, m);
    Mat rx = Mat::Identity();
    rx.block<3, 3>(0, 0) = Eigen::AngleAxisf(0.7f, Eigen::Vector3f::UnitX()).toRotationMatrix();
    EXPECT_TRUE(ToEigen(m).isApprox(rx, 1e-6f));

    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With equal source and target aspects only the vertical flip y' = 1 - y remains: (0.25, 0.75)
    // goes to (0.25, 0.25) and (1, 0) to (1, 1).
    ASSERT_TRUE(BuildDisplayMappingMatrix(id, m, 0.5f, 0.5f, 0.5f));
    const float in[4] = {0.25f, 0.75f, 1.0f, 0.0f};
    float out[4];
    ASSERT_TRUE(TransformPoints2D(m, in, 4, out));
    EXPECT_NEAR(out[0], 0.25f, 1e-6f);
    EXPECT_NEAR(out[1], 0.25f, 1e-6f);
    EXPECT_NEAR(out[2], 1.0f, 1e-6f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);

    // A wider display than the target stretches x about the centre: x' = (x - 0.5) * 2 + 0.5.
    ASSERT_TRUE(BuildDisplayMappingMatrix(id, m, 1.0f, 0.5f, 0.5f));
    ASSERT_TRUE(TransformPoints2D(m, in, 4, out));
    // The ratio is 1.0 / 0.5 = 2, so x = 0.25 lands on -0.25 * 2 + 0.5 = 0 and x = 1 on 1.5,
    // outside the unit square.
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[2], 1.5f, 1e-6f);

    float keep[16] = {5};
    const float zeros[16] = {};
    // The mapping needs the inverse of its input matrix, so a singular one is refused and `keep`
    // stays as it was.
    EXPECT_FALSE(BuildDisplayMappingMatrix(zeros, keep, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(keep[0], 5.0f);
}

TEST(Matrix4x4Test, DisplayMappingComposesAsStated) {
    std::mt19937 rng(99);
    for (int round = 0; round < 50; ++round) {
        const Mat m = RandomMatrix(rng);
        // The source aspect runs from 0.3 to 5.2 over the rounds, to both sides of the target.
        const float source = 0.3f + 0.1f * round, target = 0.75f, k = 0.5f;
        // The displayed aspect: the matrix read by rows applied to (source, 1, 0).
        const Eigen::Vector4f p = m.transpose() * Eigen::Vector4f(source, 1, 0, 1);
        // w cancels out of the ratio, and the absolute value drops the sign a mirrored or turned
        // picture would give.
        const float r = std::fabs((p[0] / p[3]) / (p[1] / p[3]));
        // Each factor is appended on the right, so the one added last acts on a point first. The
        // half turn about x negates y, and the shift by 1 brings it back as 1 - y.
        Eigen::Affine3f t(Eigen::Translation3f(0, 1, 0));
        t *= Eigen::AngleAxisf(3.1415927f, Eigen::Vector3f::UnitX());
        if (r > target) {
            // For r = 1.5 and a target of 0.75 the scale is 2 and the shift (1 - 2) * 0.5 = -0.5,
            // so x' = 2x - 0.5, which leaves the centre 0.5 in place. The other branch does the
            // same for y with the inverse ratio.
            t *= Eigen::Translation3f((1 - r / target) * k, 0, 0);
            t *= Eigen::Scaling(r / target, 1.0f, 1.0f);
        } else {
            t *= Eigen::Translation3f(0, (1 - target / r) * k, 0);
            t *= Eigen::Scaling(1.0f, target / r, 1.0f);
        }
        // The inverse stands on the right, so it is applied before the fit and the flip.
        const Mat expected = t.matrix() * m.inverse();
        float out[16];
        ASSERT_TRUE(BuildDisplayMappingMatrix(m.data(), out, source, target, k));
        EXPECT_TRUE(ToEigen(out).isApprox(expected, 1e-4f)) << round;
    }
}

// Expected values derived by hand: eyes at c ± s·(cos φ, sin φ), mouth at c + s·(−sin φ, cos φ).
// The foot of the mouth on the eye line is c, the eye distance 2s, so width = s·fw,
// height = width·h/w, rotation = φ − a (radians), centre = c + fx·s·(cos φ, sin φ) − fy·s·(−sin φ,
// cos φ).
TEST(FacePasterRectTest, LevelAndRolledFacesFollowTheFormulas) {
    struct Case {
        double roll_deg, a_deg, fx, fy, fw, w, h, s;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1, 1, 1},           {0, 90, 0, 0, 1, 1, 1, 1},
        {0, 0, 0, 1, 1, 1, 1, 1},           {30, 0, 0.2, 0.5, 2, 2, 1, 40},
        {-30, 0, 0.2, 0.5, 2, 2, 1, 40},    {30, 15, -0.3, 0.1, 1.5, 1, 3, 25},
        {-30, -20, 0.4, -0.2, 3, 4, 5, 60},
    };
    const double pi = std::acos(-1.0);
    for (const Case& k : cases) {
        const double phi = k.roll_deg * pi / 180, cx = 320, cy = 240;
        const double ex = std::cos(phi) * k.s, ey = std::sin(phi) * k.s;
        const double mx = -std::sin(phi) * k.s, my = std::cos(phi) * k.s;
        float points[6] = {float(cx - ex), float(cy - ey), float(cx + ex),
                           float(cy + ey), float(cx + mx), float(cy + my)};
        // Replaces the computed points by eyes at (0, 0) and (2, 0) and a mouth at (1, 1). The
        // half distance is still 1, but the foot moves to (1, 0), so the expected centre further
        // down has to switch on the same condition.
        if (k.roll_deg == 0 && k.s == 1) {  // the level face of the worked example
            const float level[6] = {0, 0, 2, 0, 1, 1};
            std::memcpy(points, level, sizeof(level));
        }
        PasterConfig config;
        config.a = float(k.a_deg);
        config.fx = float(k.fx);
        config.fy = float(k.fy);
        config.fw = float(k.fw);
        config.w = float(k.w);
        config.h = float(k.h);
        float out[5];
        ASSERT_TRUE(CalcFacePasterRect(out, config, points, 6));
        const double ocx = (k.s == 1 && k.roll_deg == 0) ? 1 : cx;
        const double ocy = (k.s == 1 && k.roll_deg == 0) ? 0 : cy;
        // For a roll of 30 degrees, s = 40, fx = 0.2, fy = 0.5, fw = 2 and a 2x1 picture: width
        // 80, height 40, centre about (336.9, 226.7) and rotation 0.524.
        const double width = k.s * k.fw;
        EXPECT_NEAR(out[0], ocx + k.fx * ex - k.fy * mx, 1e-3) << k.roll_deg << " " << k.a_deg;
        EXPECT_NEAR(out[1], ocy + k.fx * ey - k.fy * my, 1e-3) << k.roll_deg << " " << k.a_deg;
        EXPECT_NEAR(out[2], width, 1e-3 * width);
        EXPECT_NEAR(out[3], width * k.h / k.w, 1e-3 * width);
        EXPECT_NEAR(out[4], (k.roll_deg - k.a_deg) * pi / 180, 1e-4)
            << k.roll_deg << " " << k.a_deg;
    }
}

TEST(FacePasterRectTest, MouthBeyondAnEyeAndDegenerateFaces) {
    PasterConfig config;
    config.w = config.h = config.fw = 1;
    float out[5] = {};
    // The foot (3, 0) lies beyond eye B: the angle of B - P is π, and the rotation π − π = 0.
    const float beyond[6] = {0, 0, 2, 0, 3, 1};
    ASSERT_TRUE(CalcFacePasterRect(out, config, beyond, 6));
    EXPECT_NEAR(out[4], 0.0f, 1e-6f);
    EXPECT_NEAR(out[0], 3.0f, 1e-6f);

    // The foot on eye B itself takes the eye line's direction.
    const float on_b[6] = {0, 0, 2, 0, 2, 1};
    ASSERT_TRUE(CalcFacePasterRect(out, config, on_b, 6));
    EXPECT_NEAR(out[4], 0.0f, 1e-6f);

    float untouched[5] = {9, 9, 9, 9, 9};
    const float same_eyes[6] = {1, 1, 1, 1, 2, 2};
    // Eyes at the same place give no line to project the mouth on and no direction.
    EXPECT_FALSE(CalcFacePasterRect(untouched, config, same_eyes, 6));
    const float nan_point[6] = {0, 0, 2, 0, NAN, 1};
    EXPECT_FALSE(CalcFacePasterRect(untouched, config, nan_point, 6));
    // Four floats hold only the eyes; the mouth needs the fifth and sixth.
    EXPECT_FALSE(CalcFacePasterRect(untouched, config, beyond, 4));
    PasterConfig no_width = config;
    no_width.w = 0;
    // The height is derived by dividing by w, so a width of 0 has no answer.
    EXPECT_FALSE(CalcFacePasterRect(untouched, no_width, beyond, 6));
    // Looked at once after all four refusals, since they share this array.
    EXPECT_EQ(untouched[0], 9.0f);
}

}  // namespace
}  // namespace zerivo
