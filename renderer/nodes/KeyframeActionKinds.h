#pragma once
// The keyframe actions that write one property each: move (kind 1), rotate (2), scale (3),
// alpha (4) and custom shader (5). With key points (kinds 1 to 4) the from/to values are not
// used: the last point at or before the raw progress q gives the value, times e / q (1 at q 0).
// Thread contract and ownership as KeyframeAction.

#include <string>

#include "renderer/nodes/KeyframeAction.h"

namespace tolm {

// Absolute (translate type 0): position = from + (to - from) e. Relative (any other type): the
// same added to the position the action found at its first apply (kept for its life).
class MoveKeyframeAction : public KeyframeAction {
  public:
    MoveKeyframeAction(float fromX, float toX, float fromY, float toY);
    MoveKeyframeAction(uint32_t translateType, float fromX, float toX, float fromY, float toY);

    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    bool captured_ = false;
    Vec3 basePosition_;
    uint32_t translateType_ = 0;
    float fromX_, fromY_, toX_, toY_;
};

// Rotation from -> to (radians) about the centre; centre coordinate system 0: relative to the
// quad in units of its base size, otherwise a point in normalised device coordinates.
class RotateKeyframeAction : public KeyframeAction {
  public:
    RotateKeyframeAction(float from, float to);
    RotateKeyframeAction(float from, float to, float centerX, float centerY);

    void setCenterCoordinateSystem(int32_t system) { centerCoordinateSystem_ = system; }
    void setCenter(float x, float y) { centerX_ = x, centerY_ = y; }

    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    float from_, to_;
    int32_t centerCoordinateSystem_ = 0;
    float centerX_ = 0, centerY_ = 0;
};

// Scale from -> to per axis (z stays 1), optionally about an anchor point relative to a base
// scale.
class ScaleKeyframeAction : public KeyframeAction {
  public:
    ScaleKeyframeAction(float fromX, float toX, float fromY, float toY);
    // The anchor is in force when it is not (0, 0).
    ScaleKeyframeAction(float fromX, float toX, float fromY, float toY, float anchorX,
                        float anchorY);

    // Kept only when s > 0; the anchor is then in force when s is not 1 or the point not (0, 0).
    void setAnchorBaseScale(float s);

    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    float fromX_, fromY_, toX_, toY_;
    bool anchorEnabled_ = false;
    float anchorBaseScale_ = 1;
    float anchorX_ = 0, anchorY_ = 0;
};

class AlphaKeyframeAction : public KeyframeAction {
  public:
    AlphaKeyframeAction(float from, float to);

    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    float from_, to_;
};

// Hands its program and uniforms to the node, with two progress uniforms of its own:
// "normalizedElapseTime" (q, under the key "normalizedTime") and "interpolatedFactor" (e).
class CustomKeyframeAction : public KeyframeAction {
  public:
    CustomKeyframeAction();

    void setShaders(const std::string& vertex, const std::string& fragment);
    // Stored under the value's own name, replacing one of that name.
    void addUniform(const UniformValue& value);
    const UniformMap& getUniforms() const { return uniforms_; }

    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    uint8_t programKind_ = kProgramFromSource;
    std::string vertex_;
    std::string fragment_;
    UniformMap uniforms_;
};

}  // namespace tolm
