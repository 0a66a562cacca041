/*
 * Maps animation progress to eased progress, one formula per curve, with Create choosing the curve
 * by type number. Input is not clamped, and results may leave 0 to 1 where a curve overshoots or
 * oscillates.
 */
#include "renderer/nodes/Interpolator.h"

#include <cmath>
#include <numbers>

namespace tolm {

std::shared_ptr<Interpolator> Interpolator::Create(uint8_t type) {
    switch (type) {
        case kInterpolatorLinear:
            return std::make_shared<LinearInterpolator>();
        case kInterpolatorAccelerate:
            return std::make_shared<AccelerateInterpolator>();
        case kInterpolatorDecelerate:
            return std::make_shared<DecelerateInterpolator>();
        case kInterpolatorAccelerateDecelerate:
            return std::make_shared<AccelerateDecelerateInterpolator>();
        case kInterpolatorOvershoot:
            return std::make_shared<OvershootInterpolator>();
        case kInterpolatorAnticipateOvershoot:
        case kInterpolatorAnticipateOvershoot2:
            return std::make_shared<AnticipateOvershootInterpolator>(2.0f, type);
        case kInterpolatorBounce:
            return std::make_shared<BounceInterpolator>();
        case kInterpolatorCycle:
            return std::make_shared<CycleInterpolator>();
        default:
            // An unknown type gives null, so callers have to check the result.
            return nullptr;
    }
}

float LinearInterpolator::getInterpolation(float t) const {
    return t;
}

float AccelerateInterpolator::getInterpolation(float t) const {
    // Factor 1 means a plain square, which avoids pow; progress 0.5 gives 0.25.
    if (GetFactor() == 1.0f) return t * t;
    return std::pow(t, 2.0f * GetFactor());
}

float DecelerateInterpolator::getInterpolation(float t) const {
    if (GetFactor() == 1.0f) return 1.0f - (1.0f - t) * (1.0f - t);
    return 1.0f - std::pow(1.0f - t, 2.0f * GetFactor());
}

float AccelerateDecelerateInterpolator::getInterpolation(float t) const {
    // The cosine runs from pi to 2 pi, so 0, 0.5 and 1 map to 0, 0.5 and 1.
    return float(std::cos((double(t) + 1.0) * std::numbers::pi) * 0.5 + 0.5);
}

float OvershootInterpolator::getInterpolation(float t) const {
    const float tension = GetFactor();
    const float u = t - 1.0f;
    // At u = -1 the product is -1 for any tension, so the curve starts at 0. With tension 2, t =
    // 0.5 gives 0.25 x 0.5 + 1 = 1.125.
    return u * u * ((tension + 1.0f) * u + tension) + 1.0f;
}

float AnticipateOvershootInterpolator::getInterpolation(float t) const {
    const float tension = GetFactor();
    // The halves meet at 0.5 for any tension. With tension 2, t = 0.25 dips to -0.0625 and t =
    // 0.75 rises to 1.0625.
    if (t < 0.5f) {
        const float a = 2.0f * t;
        return 0.5f * (a * a * ((tension + 1.0f) * a - tension));
    }
    const float b = 2.0f * t - 2.0f;
    return 0.5f * (b * b * ((tension + 1.0f) * b + tension) + 2.0f);
}

namespace {
float Arc(float x) {
    return 8.0f * x * x;
}
}  // namespace

float BounceInterpolator::getInterpolation(float t) const {
    // The scale 1.1226 makes the last arc end at about 1 for t = 1. The arcs meet near 1, and
    // their low points are 0.7, 0.9 and 0.95.
    const float s = 1.1226f * t;
    if (s < 0.3535f) return Arc(s);
    if (s < 0.7408f) return Arc(s - 0.54719f) + 0.7f;
    if (s < 0.9644f) return Arc(s - 0.8526f) + 0.9f;
    return Arc(s - 1.0435f) + 0.95f;
}

float CycleInterpolator::getInterpolation(float t) const {
    // The factor is the number of full waves; a whole number ends back at 0, not at 1.
    return float(std::sin(2.0 * double(GetFactor()) * std::numbers::pi * double(t)));
}

}  // namespace tolm
