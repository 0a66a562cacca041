#pragma once
// The animation actions of the roll-caption animation framework: what one animated view does
// next. Eight types share the base (type, duration in microseconds, interpolator number):
// translate (0), scale (1), rotate (2), alpha (3), wipe (4), group (5), end state (6) and
// delay (7). A timeline (VantelAnimTimeline.h) turns them into keyframe actions.
//
// Ownership: shared (std::shared_ptr); one action is often handed to several views at once, so
// nothing here changes an action after it was built except its own setters.
// Thread contract: no locks; one thread at a time (the roll-caption scheduler's).

#include <cstdint>
#include <memory>
#include <vector>

namespace zerivo::nerbo {

enum VantelAnim_ActionType : int32_t {
    kVantelAnimTranslate = 0,
    kVantelAnimScale = 1,
    kVantelAnimRotate = 2,
    kVantelAnimAlpha = 3,
    kVantelAnimWipe = 4,
    kVantelAnimGroup = 5,
    kVantelAnimState = 6,
    kVantelAnimDelay = 7,
};

class VantelAnim_Action {
  public:
    virtual ~VantelAnim_Action() = default;

    int32_t getType() const { return type_; }
    int64_t getDuration() const { return duration_; }
    void setDuration(int64_t duration) { duration_ = duration; }
    // The keyframe interpolator number (0 linear, ..., 8 cycle).
    uint8_t getInterpolator() const { return interpolator_; }
    void setInterpolator(uint8_t interpolator) { interpolator_ = interpolator; }

  protected:
    explicit VantelAnim_Action(int32_t type) : type_(type) {}
    // Copies only through a concrete type (the end state is a value).
    VantelAnim_Action(const VantelAnim_Action&) = default;
    VantelAnim_Action& operator=(const VantelAnim_Action&) = default;

  private:
    int32_t type_;
    int64_t duration_ = 0;
    uint8_t interpolator_ = 0;
};

using VantelAnimActionRef = std::shared_ptr<VantelAnim_Action>;

// Moves the view by (dx, dy).
class VantelAnim_TranslateAction : public VantelAnim_Action {
  public:
    VantelAnim_TranslateAction(float dx = 0, float dy = 0)
        : VantelAnim_Action(kVantelAnimTranslate), dx_(dx), dy_(dy) {}
    float getDx() const { return dx_; }
    float getDy() const { return dy_; }
    void setDelta(float dx, float dy) { dx_ = dx, dy_ = dy; }

  private:
    float dx_, dy_;
};

// Scales from -> to, as factors of the view's scale when the action starts, about the anchor
// (a point in normalised device coordinates) or, with anchor (0, 0), about the view's centre.
class VantelAnim_ScaleAction : public VantelAnim_Action {
  public:
    VantelAnim_ScaleAction(float from = 1, float to = 1)
        : VantelAnim_Action(kVantelAnimScale), from_(from), to_(to) {}
    float getFromScale() const { return from_; }
    float getToScale() const { return to_; }
    void setScales(float from, float to) { from_ = from, to_ = to; }
    // Stores the flag too; the point is used whenever it is not (0, 0).
    void setAnchor(float x, float y) { anchorFlag_ = 1, anchorX_ = x, anchorY_ = y; }
    uint8_t getAnchorFlag() const { return anchorFlag_; }
    float getAnchorX() const { return anchorX_; }
    float getAnchorY() const { return anchorY_; }

  private:
    float from_, to_;
    uint8_t anchorFlag_ = 0;
    float anchorX_ = 0, anchorY_ = 0;
};

// Turns by `angle` radians (negated when clockwise), about the anchor when the flag is set,
// else about the view's centre.
class VantelAnim_RotateAction : public VantelAnim_Action {
  public:
    VantelAnim_RotateAction(float angle = 0, bool clockwise = false)
        : VantelAnim_Action(kVantelAnimRotate), clockwise_(clockwise ? 1 : 0), angle_(angle) {}
    bool getClockwise() const { return clockwise_ != 0; }
    void setClockwise(bool clockwise) { clockwise_ = clockwise ? 1 : 0; }
    float getAngle() const { return angle_; }
    void setAngle(float angle) { angle_ = angle; }
    // The signed turn: -angle when clockwise.
    float getDelta() const { return clockwise_ ? -angle_ : angle_; }
    void setAnchor(float x, float y) { anchorFlag_ = 1, anchorX_ = x, anchorY_ = y; }
    uint8_t getAnchorFlag() const { return anchorFlag_; }
    float getAnchorX() const { return anchorX_; }
    float getAnchorY() const { return anchorY_; }

  private:
    uint8_t clockwise_;
    float angle_;
    uint8_t anchorFlag_ = 0;
    float anchorX_ = 0, anchorY_ = 0;
};

class VantelAnim_AlphaAction : public VantelAnim_Action {
  public:
    VantelAnim_AlphaAction(float from = 1, float to = 1)
        : VantelAnim_Action(kVantelAnimAlpha), from_(from), to_(to) {}
    float getFromAlpha() const { return from_; }
    float getToAlpha() const { return to_; }

  private:
    float from_, to_;
};

// A soft-edged wipe drawn by a shader: mode 0 appear, 1 disappear; direction 0 left, 1 top,
// 2 right, 3 bottom (the way the edge travels).
class VantelAnim_WipeAction : public VantelAnim_Action {
  public:
    VantelAnim_WipeAction(uint32_t mode = 0, uint32_t direction = 2)
        : VantelAnim_Action(kVantelAnimWipe), mode_(mode), direction_(direction) {}
    uint32_t getWipeMode() const { return mode_; }
    uint32_t getDirection() const { return direction_; }
    void setWipeMode(uint32_t mode) { mode_ = mode; }
    void setDirection(uint32_t direction) { direction_ = direction; }

  private:
    uint32_t mode_;
    uint32_t direction_;
};

// Members played together; the group lasts as long as its longest member.
class VantelAnim_ActionGroup : public VantelAnim_Action {
  public:
    VantelAnim_ActionGroup() : VantelAnim_Action(kVantelAnimGroup) {}
    // Appends; a null action is ignored with a warning.
    void addAction(const VantelAnimActionRef& action);
    const std::vector<VantelAnimActionRef>& getActions() const { return actions_; }

  private:
    std::vector<VantelAnimActionRef> actions_;
};

// The end state of one timeline step, as the transform context takes it over.
class VantelAnim_StateAction : public VantelAnim_Action {
  public:
    VantelAnim_StateAction() : VantelAnim_Action(kVantelAnimState) {}

    bool movePresent = false;
    float toX = 0, toY = 0;
    bool scalePresent = false;
    float toScale = 1;
    bool scaleAnchorPresent = false;
    float anchorBaseScale = 1;
    float scaleAnchorX = 0, scaleAnchorY = 0;
    bool rotatePresent = false;
    float deltaAngle = 0;
    bool rotateAnchorPresent = false;
    float rotateAnchorX = 0, rotateAnchorY = 0;
    bool alphaPresent = false;
    float toAlpha = 1;
};

// Waits: only the duration (which may be negative when it winds a view's time back).
class VantelAnim_DelayAction : public VantelAnim_Action {
  public:
    explicit VantelAnim_DelayAction(int64_t duration = 0) : VantelAnim_Action(kVantelAnimDelay) {
        setDuration(duration);
    }
};

}  // namespace zerivo::nerbo
