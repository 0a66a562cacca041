#pragma once
// VantelAnim_TransformContext: the running transform of one view while a timeline plays its
// actions: position (normalised device coordinates, y upwards), scale, angle (radians) and
// alpha, and the time (microseconds) from the start onwards. A duration below 0 is unlimited.
// advanceContext takes over the end state of one step; an anchored turn moves the position
// about the anchor with the display's aspect factor (height / width) taken out, for turns by
// quarter-turn multiples.
//
// Thread contract: owned by its timeline; one thread.

#include <cstdint>

#include "engine/model/VantelAnimActions.h"

namespace zerivo::nerbo {

class VantelAnim_TransformContext {
  public:
    VantelAnim_TransformContext(float scale, float x, float y, float angle, float alpha,
                                float aspectFactor, int64_t startTs, int64_t duration);

    // True when the duration is positive and the time has reached start + duration.
    bool isOverLimit() const;
    // The duration itself when negative, else max(0, start + duration - time).
    int64_t getRemaining() const;
    void increasePts(int64_t delta);
    void advanceContext(const VantelAnim_StateAction& state);

    // What the view started with.
    float getInitialScale() const { return initialScale_; }
    float getInitialX() const { return initialX_; }
    float getInitialY() const { return initialY_; }
    float getInitialAngle() const { return initialAngle_; }
    float getInitialAlpha() const { return initialAlpha_; }

    float getScale() const { return scale_; }
    float getX() const { return x_; }
    float getY() const { return y_; }
    float getAngle() const { return angle_; }
    float getAlpha() const { return alpha_; }
    float getAspectFactor() const { return aspectFactor_; }
    int64_t getTime() const { return time_; }
    int64_t getStartTime() const { return startTs_; }
    int64_t getDuration() const { return duration_; }

  private:
    float initialScale_, initialX_, initialY_, initialAngle_, initialAlpha_;
    float aspectFactor_;
    int64_t startTs_;
    int64_t duration_;
    int64_t time_;
    float scale_, x_, y_, angle_;
    float alpha_ = 1;
};

}  // namespace zerivo::nerbo
