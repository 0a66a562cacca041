/*
 * Sorts an angle into one of three quarter-turn cases or none, then swaps, negates and scales the
 * components to match; both public functions take this one path and differ only in the mirrored
 * flag.
 */
#include "renderer/nodes/QuarterTurn.h"

#include <cmath>
#include <numbers>

namespace tolm {
namespace {

constexpr double kTolerance = 1e-5;

enum class Turn { kNone, kMinusQuarter, kPlusQuarter, kHalf };

Turn Classify(float angle) {
    constexpr double pi = std::numbers::pi;
    // fmod keeps the sign, so one turn can arrive as two values, hence the paired tests: 5pi/2
    // reduces to pi/2 and -5pi/2 to -pi/2.
    const double a = std::fmod(double(angle), 2.0 * pi);
    auto near = [a](double value) { return std::fabs(a - value) <= kTolerance; };
    if (near(-pi / 2) || near(3 * pi / 2)) return Turn::kMinusQuarter;
    if (near(pi / 2) || near(-3 * pi / 2)) return Turn::kPlusQuarter;
    if (near(pi) || near(-pi)) return Turn::kHalf;
    return Turn::kNone;
}

Vec2 Turned(const Vec2& v, float angle, float f, bool mirrored) {
    switch (Classify(angle)) {
        case Turn::kMinusQuarter:
            return mirrored ? Vec2(v.y * f, -v.x / f) : Vec2(-v.y * f, v.x / f);
        case Turn::kPlusQuarter:
            return mirrored ? Vec2(-v.y * f, v.x / f) : Vec2(v.y * f, -v.x / f);
        case Turn::kHalf:
            return Vec2(-v.x, -v.y);
        case Turn::kNone:
            break;
    }
    return v;
}

}  // namespace

Vec2 RotateQuarterTurn(const Vec2& vector, float angle, float factor) {
    return Turned(vector, angle, factor, false);
}

Vec2 RotateQuarterTurnMirrored(const Vec2& vector, float angle, float factor) {
    return Turned(vector, angle, factor, true);
}

}  // namespace tolm
