/*
 * Keeps a running position, scale, angle and alpha beside a clock, and folds animation steps into
 * them. The two halves are independent: increasePts moves only the time and advanceContext only
 * the transform, so the caller has to drive both. Each advanceContext starts from the values the
 * one before it left, which makes the order of steps matter.
 */
#include "engine/model/VantelAnimTransformContext.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "renderer/nodes/QuarterTurn.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kTransformContextTag = "VantelAnim_TransformContext";
}  // namespace

VantelAnim_TransformContext::VantelAnim_TransformContext(float scale, float x, float y, float angle,
                                                         float alpha, float aspectFactor,
                                                         int64_t startTs, int64_t duration)
    : initialScale_(scale),
      initialX_(x),
      initialY_(y),
      initialAngle_(angle),
      initialAlpha_(alpha),
      aspectFactor_(aspectFactor),
      startTs_(startTs),
      duration_(duration),
      time_(startTs),
      scale_(scale),
      x_(x),
      y_(y),
      angle_(angle) {
    UMB_LOGD(kTransformContextTag,
             "Constructor mPosX:%f, mPosY:%f, mScale:%f, mAngle:%f, mStartTs:%lld, mDuration:%lld",
             x_, y_, scale_, angle_, static_cast<long long>(startTs_),
             static_cast<long long>(duration_));
}

// With start 1000 and duration 500 this turns true at time 1500, the end itself included. A
// duration of 0 never counts as over the limit, although getRemaining answers 0 for it from the
// start onwards.
bool VantelAnim_TransformContext::isOverLimit() const {
    return duration_ > 0 && time_ >= startTs_ + duration_;
}

int64_t VantelAnim_TransformContext::getRemaining() const {
    // Passed through as it is, so a caller must read a negative answer as no limit, not as time
    // used up.
    if (duration_ < 0) return duration_;
    return std::max<int64_t>(0, startTs_ + duration_ - time_);
}

void VantelAnim_TransformContext::increasePts(int64_t delta) {
    if (delta == 0) return;
    const int64_t from = time_;
    time_ += delta;
    UMB_LOGD(kTransformContextTag, "increasePts from %lld to %lld. delta=%lld",
             static_cast<long long>(from), static_cast<long long>(time_),
             static_cast<long long>(delta));
}

void VantelAnim_TransformContext::advanceContext(const VantelAnim_StateAction& state) {
    UMB_LOGI(kTransformContextTag, "advanceContext START");
    const float oldAngle = angle_;
    if (state.movePresent) {
        UMB_LOGD(kTransformContextTag,
                 "advanceContext translate. fromPosX=%f, toPosX=%f, fromPosY=%f, toPosY=%f", x_,
                 state.toX, y_, state.toY);
        x_ = state.toX;
        y_ = state.toY;
    }
    if (state.scalePresent) {
        UMB_LOGD(kTransformContextTag, "advanceContext scale. fromScale=%f, toScale=%f", scale_,
                 state.toScale);
        scale_ = state.toScale;
        const float b = state.anchorBaseScale;
        // A base scale that is not positive cannot scale about anything; the position stays.
        if (state.scaleAnchorPresent && b > 0) {
            // The move has already been applied, so x_ and y_ are the new position. Adding the
            // delta stretches the distance to the anchor by toScale / b: x 0.5, anchor 0.1, b 1
            // and toScale 2 give dx 0.4 and x 0.9, twice as far from the anchor.
            const float dx = (x_ - state.scaleAnchorX) * (state.toScale - b) / b;
            const float dy = (y_ - state.scaleAnchorY) * (state.toScale - b) / b;
            UMB_LOGD(
                kTransformContextTag,
                "advanceContext scale. anchor align. anchorX=%f, anchorY=%f, deltaX=%f, deltaY=%f",
                state.scaleAnchorX, state.scaleAnchorY, dx, dy);
            x_ += dx;
            y_ += dy;
        }
    }
    if (state.rotatePresent) {
        UMB_LOGD(kTransformContextTag, "advanceContext rotate. fromAngle=%f, toAngle=%f", angle_,
                 angle_ + state.deltaAngle);
        // A difference, unlike the absolute targets of the other parts: turns add up, and the sum
        // is not wrapped to one circle.
        angle_ += state.deltaAngle;
        if (state.rotateAnchorPresent) {
            const float ax = state.rotateAnchorX, ay = state.rotateAnchorY;
            // u is the offset from the position to the anchor, turned with the old angle. v is its
            // opposite, turned by the mirrored function with the new angle, and leads from the
            // anchor to the new position. The position must include this step's move and scale by
            // now.
            const tolm::Vec2 u =
                tolm::RotateQuarterTurn(tolm::Vec2(ax - x_, ay - y_), oldAngle, aspectFactor_);
            const tolm::Vec2 v =
                tolm::RotateQuarterTurnMirrored(tolm::Vec2(-u.x, -u.y), angle_, aspectFactor_);
            x_ = ax + v.x;
            y_ = ay + v.y;
            UMB_LOGD(kTransformContextTag,
                     "advanceContext rotate. adjust pos by anchor. anchorX=%f, anchorY=%f, "
                     "newPosX=%f, newPosY=%f",
                     ax, ay, x_, y_);
        }
    }
    if (state.alphaPresent) {
        UMB_LOGD(kTransformContextTag, "advanceContext alpha. fromAlpha=%f, toAlpha=%f", alpha_,
                 state.toAlpha);
        alpha_ = state.toAlpha;
    }
    UMB_LOGI(kTransformContextTag, "advanceContext END");
}

}  // namespace zerivo::nerbo
