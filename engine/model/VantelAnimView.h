#pragma once
// Animated views of the roll-caption animation framework. A view is a rectangle (centre x, y,
// unscaled width and height in normalised device coordinates, y upwards; scale; rotation in
// radians; alpha) with the list of actions it plays, one after the other, and their total
// duration (microseconds). alignTime pads the list with a delay so that the next action starts
// at a given time. A view group holds views in insertion order and hands one action to all of
// them; its own rectangle is the bounding box of its children's unrotated rectangles.
//
// Ownership: views are shared (std::shared_ptr) between their owner, a group and the scheduler.
// Thread contract: no locks; one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/VantelAnimActions.h"

namespace zerivo::nerbo {

class VantelAnim_AnimView {
  public:
    virtual ~VantelAnim_AnimView() = default;
    VantelAnim_AnimView(const VantelAnim_AnimView&) = delete;
    VantelAnim_AnimView& operator=(const VantelAnim_AnimView&) = delete;

    // Appends the action and adds its duration to the total; answers the duration. A null
    // action is ignored with a warning (answers 0).
    virtual int64_t addAnimation(const VantelAnimActionRef& action);
    // Pads with a delay of t - total (negative, with a warning, when the total is beyond t).
    void alignTime(int64_t t);

    int32_t getId() const { return id_; }
    float getX() const { return x_; }
    void setX(float x) { x_ = x; }
    float getY() const { return y_; }
    void setY(float y) { y_ = y; }
    float getScale() const { return scale_; }
    void setScale(float scale) { scale_ = scale; }
    float getRotation() const { return rotation_; }
    void setRotation(float rotation) { rotation_ = rotation; }
    float getAlpha() const { return alpha_; }
    void setAlpha(float alpha) { alpha_ = alpha; }
    float getWidth() const { return width_; }
    float getHeight() const { return height_; }
    void setSize(float width, float height) { width_ = width, height_ = height; }

    float getScaledWidth() const { return width_ * scale_; }
    float getScaledHeight() const { return height_ * scale_; }
    float getLeft() const { return x_ - width_ * scale_ * 0.5f; }
    float getRight() const { return x_ + width_ * scale_ * 0.5f; }
    float getBottom() const { return y_ - height_ * scale_ * 0.5f; }
    float getTop() const { return y_ + height_ * scale_ * 0.5f; }

    const std::vector<VantelAnimActionRef>& getAnimations() const { return animations_; }
    int64_t getTotalDuration() const { return totalDuration_; }

  protected:
    explicit VantelAnim_AnimView(int32_t id) : id_(id) {}

    float x_ = 0, y_ = 0;
    float width_ = 1, height_ = 1;

  private:
    int32_t id_;
    float scale_ = 1;
    float rotation_ = 0;
    float alpha_ = 1;
    std::vector<VantelAnimActionRef> animations_;
    int64_t totalDuration_ = 0;
};

using VantelAnimViewRef = std::shared_ptr<VantelAnim_AnimView>;

class VantelAnim_AnimViewGroup : public VantelAnim_AnimView {
  public:
    VantelAnim_AnimViewGroup() : VantelAnim_AnimView(-1) { width_ = 0, height_ = 0; }

    // Appends (a null view is ignored with a warning) and recomputes the bounds.
    void addView(const VantelAnimViewRef& view);
    // The same action to every child's addAnimation.
    void animAll(const VantelAnimActionRef& action);
    void alignAll(int64_t t);
    const std::vector<VantelAnimViewRef>& getViews() const { return views_; }

  private:
    std::vector<VantelAnimViewRef> views_;
};

}  // namespace zerivo::nerbo
