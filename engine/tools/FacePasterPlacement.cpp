/*
 * Computes a matrix that fits a transformed source into a target shape, and the place, size and
 * turn of a paster on a face from three landmark points. The two functions are independent and
 * keep no state. Each works in locals and copies to out as its last step, so a false result leaves
 * out as it was.
 */
#include "engine/tools/FacePasterPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/tools/Matrix4x4.h"

namespace zerivo {

namespace {
constexpr float kPi = 3.1415927f;
}

bool BuildDisplayMappingMatrix(const float m[16], float out[16], float source_aspect,
                               float target_aspect, float centring) {
    const float corner[3] = {source_aspect, 1.0f, 0.0f};
    float p[3];
    if (!TransformPoint3DRowMajor(m, corner, p)) return false;
    // A zero p[1] makes this infinite or NaN, which the next line refuses together with a target
    // aspect that is zero, negative or NaN.
    const float r = std::fabs(p[0] / p[1]);
    if (!std::isfinite(r) || r == 0.0f || !(target_aspect > 0.0f)) return false;

    float inverse[16];
    std::memcpy(inverse, m, sizeof(inverse));
    if (!InvertMatrix4x4(inverse)) return false;

    float s[3] = {1.0f, 1.0f, 1.0f};
    float t[3] = {0.0f, 0.0f, 0.0f};
    // Only one axis is stretched, by a factor of at least 1. With r = 2, target 1 and centring
    // 0.5, x is scaled by 2 and shifted by (1 - 2) * 0.5 = -0.5.
    if (r > target_aspect) {
        s[0] = r / target_aspect;
        t[0] = (1.0f - r / target_aspect) * centring;
    } else {
        s[1] = target_aspect / r;
        t[1] = (1.0f - target_aspect / r) * centring;
    }
    const float up[3] = {0.0f, 1.0f, 0.0f};
    float result[16], factor[16];
    MakeTranslationMatrix(up, result);
    MakeRotationXMatrix(kPi, factor);
    MultiplyMatrix4x4(result, factor, result);
    MakeTranslationMatrix(t, factor);
    MultiplyMatrix4x4(result, factor, result);
    MakeScaleMatrix(s, factor);
    MultiplyMatrix4x4(result, factor, result);
    MultiplyMatrix4x4(result, inverse, result);
    std::memcpy(out, result, sizeof(result));
    return true;
}

bool CalcFacePasterRect(float out[5], const PasterConfig& config, const float* points,
                        int32_t count) {
    if (points == nullptr || count < 6 || config.w == 0.0f) return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(points[i])) return false;
    const float ax = points[0], ay = points[1];
    const float bx = points[2], by = points[3];
    const float dx = points[4], dy = points[5];
    if (ax == bx && ay == by) return false;

    // P: the foot of the perpendicular from the mouth onto the eye line.
    float px, py;
    if (ay == by) {
        px = dx;
        py = ay;
    } else {
        // The eye line is x + m * y + d = 0, which needs ay != by. For A (0,0), B (2,2) and mouth
        // (2,0), m = -1 and d = 0, so P is (1,1).
        const float m = -(ax - bx) / (ay - by);
        const float d = -ax - ay * m;
        px = (dx * m * m - m * dy - d) / (m * m + 1.0f);
        py = (dy - m * dx - m * d) / (m * m + 1.0f);
    }

    // Angle of the eye line, measured on B - P; when P falls on B the line's direction B - A
    // stands in (the same direction as B - P for a foot between the eyes).
    float vx = bx - px, vy = by - py;
    float length = std::hypot(px - bx, py - by);
    bool on_b = !(length > 0.0f) || !std::isfinite(length);
    if (on_b) {
        vx = bx - ax;
        vy = by - ay;
        length = std::hypot(vx, vy);
    }
    float theta = std::acos(std::clamp(vx / length, -1.0f, 1.0f));
    // acos yields only 0 to pi, so the sign comes from whether the vector starts at a smaller y
    // than B.
    if ((on_b ? by - vy : py) < by) theta = -theta;
    theta = theta + config.a * kPi / 180.0f;

    float rotation;
    // P lies beyond B, seen from A, so B - P points against the eye line and the angle is turned
    // back by pi.
    if (!on_b && (px - bx) * (ax - bx) < 0.0f) {
        rotation = static_cast<float>(static_cast<double>(kPi) - static_cast<double>(theta));
    } else {
        rotation = -theta;
    }

    const float width = std::hypot(ax - bx, ay - by) * 0.5f * config.fw;
    const float height = width * config.h / config.w;
    // fx moves the centre from P towards B, and fy moves it away from the mouth.
    const float cx = px + (bx - px) * config.fx - (dx - px) * config.fy;
    const float cy = py + (by - py) * config.fx - (dy - py) * config.fy;
    const float result[5] = {cx, cy, width, height, rotation};
    for (const float v : result)
        if (!std::isfinite(v)) return false;
    std::memcpy(out, result, sizeof(result));
    return true;
}

}  // namespace zerivo
