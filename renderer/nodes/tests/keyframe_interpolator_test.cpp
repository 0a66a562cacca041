// The nine easing curves against the same formulas evaluated in double precision, and the
// quarter-turn helpers of the keyframe state.

#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

#include "renderer/nodes/Interpolator.h"
#include "renderer/nodes/QuarterTurn.h"

namespace tolm {
namespace {

// Holds reference versions of the easing curves and compares the interpolators with them at five
// points, first as built by type number and then with other factors. The quarter-turn test stands
// apart: it runs a table of angles through both helpers on one fixed vector. Expected values are
// computed in double or written out, so the tolerances only have to absorb float rounding.
constexpr double kPi = std::numbers::pi;

// Four arcs of the parabola 8x², shifted so that neighbours meet close to 1. The curve ends at
// about 1.00006 rather than exactly 1, so compare with this formula and not with 1.
double Bounce(double t) {
    auto f = [](double x) { return 8 * x * x; };
    const double s = 1.1226 * t;
    if (s < 0.3535) return f(s);
    if (s < 0.7408) return f(s - 0.54719) + 0.7;
    if (s < 0.9644) return f(s - 0.8526) + 0.9;
    return f(s - 1.0435) + 0.95;
}

// The halves meet at 0.5 for any tension. With tension 2 the curve dips to -0.0625 at t = 0.25 and
// rises to 1.0625 at t = 0.75, so results are not confined to 0..1.
double AnticipateOvershoot(double t, double tension) {
    if (t < 0.5) {
        const double a = 2 * t;
        return 0.5 * (a * a * ((tension + 1) * a - tension));
    }
    const double b = 2 * t - 2;
    return 0.5 * (b * b * ((tension + 1) * b + tension) + 2);
}

TEST(Interpolator, NineCurvesMatchTheirFormulas) {
    struct Curve {
        uint8_t type;
        std::function<double(double)> formula;
    };
    // These formulas assume each curve's default factor. Types 5 and 6 give the same values at
    // their defaults.
    const Curve curves[] = {
        {0, [](double t) { return t; }},
        {1, [](double t) { return t * t; }},
        {2, [](double t) { return 1 - (1 - t) * (1 - t); }},
        {3, [](double t) { return std::cos((t + 1) * kPi) * 0.5 + 0.5; }},
        {4,
         [](double t) {
             const double u = t - 1;
             return u * u * (3 * u + 2) + 1;
         }},
        {5, [](double t) { return AnticipateOvershoot(t, 2); }},
        {6, [](double t) { return AnticipateOvershoot(t, 2); }},
        {7, Bounce},
        {8, [](double t) { return std::sin(2 * kPi * t); }},
    };
    for (const Curve& curve : curves) {
        const auto interpolator = Interpolator::Create(curve.type);
        // Stops the test on a null result, which the next line would dereference.
        ASSERT_TRUE(interpolator) << int(curve.type);
        EXPECT_EQ(interpolator->GetType(), curve.type);
        // These five values are exact in float, so the cast adds no error.
        for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            EXPECT_NEAR(interpolator->getInterpolation(float(t)), curve.formula(t), 1e-5)
                << "type " << int(curve.type) << " at t " << t;
        }
    }
    EXPECT_FALSE(Interpolator::Create(9));
    EXPECT_FALSE(Interpolator::Create(255));
}

TEST(Interpolator, FactorsOtherThanTheDefault) {
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // The exponent is twice the factor: 1.5 gives t cubed, and below 2 gives a fourth power.
        EXPECT_NEAR(AccelerateInterpolator(1.5f).getInterpolation(float(t)), std::pow(t, 3.0),
                    1e-5);
        EXPECT_NEAR(DecelerateInterpolator(2.0f).getInterpolation(float(t)),
                    1 - std::pow(1 - t, 4.0), 1e-5);
        EXPECT_NEAR(CycleInterpolator(2.0f).getInterpolation(float(t)), std::sin(4 * kPi * t),
                    1e-5);
        EXPECT_NEAR(OvershootInterpolator(1.0f).getInterpolation(float(t)),
                    (t - 1) * (t - 1) * (2 * (t - 1) + 1) + 1, 1e-5);
    }
}

// A quarter turn swaps the components, multiplies the new x by the factor and divides the new y by
// it: for -pi/2, (1, 2) becomes (-2 * 2, 1 / 2) = (-4, 0.5). The mirrored helper flips both signs
// for quarter turns only. Angles that are not whole quarter turns return the vector unchanged.
TEST(QuarterTurn, TurnsOnlyWholeQuarterTurns) {
    const float pi = float(kPi);
    struct Case {
        float angle;
        Vec2 turned;
        Vec2 mirrored;
    };
    // (x, y) = (1, 2), factor 2.
    const Case cases[] = {
        {-pi / 2, {-4, 0.5f}, {4, -0.5f}},
        {3 * pi / 2, {-4, 0.5f}, {4, -0.5f}},
        {pi / 2, {4, -0.5f}, {-4, 0.5f}},
        {-3 * pi / 2, {4, -0.5f}, {-4, 0.5f}},
        {pi, {-1, -2}, {-1, -2}},
        {-pi, {-1, -2}, {-1, -2}},
        {pi / 2 + 4 * pi, {4, -0.5f}, {-4, 0.5f}},  // reduced modulo 2 pi
        {0, {1, 2}, {1, 2}},
        {0.3f, {1, 2}, {1, 2}},
        {pi / 2 + 1e-3f, {1, 2}, {1, 2}},  // beyond the tolerance
    };
    for (const Case& c : cases) {
        const Vec2 turned = RotateQuarterTurn(Vec2(1, 2), c.angle, 2);
        const Vec2 mirrored = RotateQuarterTurnMirrored(Vec2(1, 2), c.angle, 2);
        EXPECT_NEAR(turned.x, c.turned.x, 1e-5) << c.angle;
        EXPECT_NEAR(turned.y, c.turned.y, 1e-5) << c.angle;
        EXPECT_NEAR(mirrored.x, c.mirrored.x, 1e-5) << c.angle;
        EXPECT_NEAR(mirrored.y, c.mirrored.y, 1e-5) << c.angle;
    }
}

}  // namespace
}  // namespace tolm
