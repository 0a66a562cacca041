/*
 * Holds the write that each kind of action makes into the node's state, and the cloning of each
 * kind. The base class calls apply with the raw and the eased progress; the raw one selects a key
 * point, the eased one blends from/to values or weights the point. Before the first key point the
 * kinds differ: move and alpha leave the state alone, while rotate and scale write a neutral
 * value. Every clone builds the kind's own fields first and then lets CopyBaseTo fill in the
 * shared ones.
 */
#include "renderer/nodes/KeyframeActionKinds.h"

namespace tolm {

MoveKeyframeAction::MoveKeyframeAction(float fromX, float toX, float fromY, float toY)
    : MoveKeyframeAction(0, fromX, toX, fromY, toY) {}

MoveKeyframeAction::MoveKeyframeAction(uint32_t translateType, float fromX, float toX, float fromY,
                                       float toY)
    : KeyframeAction(kKeyframeMove),
      translateType_(translateType),
      fromX_(fromX),
      fromY_(fromY),
      toX_(toX),
      toY_(toY) {}

// The captured base position is not passed on, so a relative clone takes its own at its first
// apply.
std::shared_ptr<KeyframeAction> MoveKeyframeAction::clone() const {
    auto copy = std::make_shared<MoveKeyframeAction>(translateType_, fromX_, toX_, fromY_, toY_);
    CopyBaseTo(*copy);
    return copy;
}

void MoveKeyframeAction::apply(KeyframeState& state, float q, float eased) {
    if (!keyframes_.empty()) {
        if (const KeyframePoint* point = FindKeyframe(q)) {
            const float r = KeyframeRatio(q, eased);
            state.setPosition(r * point->value, r * point->value2, 0);
        }
        // Key points replace the from/to path entirely, so the translate type has no effect with
        // them and no base position is captured.
        return;
    }
    // Captured before this action's first write. Reading the position again on later frames would
    // include the action's own offset, and the movement would pile up.
    if (!captured_) {
        captured_ = true;
        basePosition_ = state.getPosition();
    }
    const float x = fromX_ + (toX_ - fromX_) * eased;
    const float y = fromY_ + (toY_ - fromY_) * eased;
    if (translateType_ == 0) {
        state.setPosition(x, y, 0);
    } else {
        // With a base x of 100 and a move from 0 to 50, eased 0.5 gives 125. Here z keeps its
        // captured value, whereas the absolute branch sets it to 0.
        state.setPosition(basePosition_.x + x, basePosition_.y + y, basePosition_.z);
    }
}

RotateKeyframeAction::RotateKeyframeAction(float from, float to)
    : KeyframeAction(kKeyframeRotate), from_(from), to_(to) {}

RotateKeyframeAction::RotateKeyframeAction(float from, float to, float centerX, float centerY)
    : KeyframeAction(kKeyframeRotate), from_(from), to_(to), centerX_(centerX), centerY_(centerY) {}

std::shared_ptr<KeyframeAction> RotateKeyframeAction::clone() const {
    auto copy = std::make_shared<RotateKeyframeAction>(from_, to_, centerX_, centerY_);
    // No constructor takes the coordinate system, so it has to be carried over separately.
    copy->setCenterCoordinateSystem(centerCoordinateSystem_);
    CopyBaseTo(*copy);
    return copy;
}

void RotateKeyframeAction::apply(KeyframeState& state, float q, float eased) {
    state.setCenterCoordinateSystem(float(centerCoordinateSystem_));
    state.setRotationCenter(centerX_, centerY_, 0);
    if (keyframes_.empty()) {
        // The base rotation stays at the start angle while the rotation moves on; with key points
        // both get the same angle.
        state.setBaseRotation(from_);
        state.setRotation(from_ + (to_ - from_) * eased);
        return;
    }
    const KeyframePoint* point = FindKeyframe(q);
    // Before the first key point the angle is 0, so the rotation is reset rather than left as it
    // was.
    const float angle = point ? KeyframeRatio(q, eased) * point->value : 0.0f;
    state.setBaseRotation(angle);
    state.setRotation(angle);
}

ScaleKeyframeAction::ScaleKeyframeAction(float fromX, float toX, float fromY, float toY)
    : KeyframeAction(kKeyframeScale), fromX_(fromX), fromY_(fromY), toX_(toX), toY_(toY) {}

ScaleKeyframeAction::ScaleKeyframeAction(float fromX, float toX, float fromY, float toY,
                                         float anchorX, float anchorY)
    : KeyframeAction(kKeyframeScale),
      fromX_(fromX),
      fromY_(fromY),
      toX_(toX),
      toY_(toY),
      anchorEnabled_(anchorX != 0 || anchorY != 0),
      anchorX_(anchorX),
      anchorY_(anchorY) {}

// An s of 0 or less keeps the earlier base scale, but the anchor test still runs on the stored
// values.
void ScaleKeyframeAction::setAnchorBaseScale(float s) {
    if (s > 0) anchorBaseScale_ = s;
    if (anchorBaseScale_ != 1 || anchorX_ != 0 || anchorY_ != 0) anchorEnabled_ = true;
}

std::shared_ptr<KeyframeAction> ScaleKeyframeAction::clone() const {
    // The anchor flag is copied rather than derived again: a base scale other than 1 can enable it
    // with the point at (0, 0), which the constructor taking an anchor would treat as disabled.
    auto copy = std::make_shared<ScaleKeyframeAction>(fromX_, toX_, fromY_, toY_);
    copy->anchorEnabled_ = anchorEnabled_;
    copy->anchorBaseScale_ = anchorBaseScale_;
    copy->anchorX_ = anchorX_;
    copy->anchorY_ = anchorY_;
    CopyBaseTo(*copy);
    return copy;
}

void ScaleKeyframeAction::apply(KeyframeState& state, float q, float eased) {
    if (keyframes_.empty()) {
        state.setScale(fromX_ + (toX_ - fromX_) * eased, fromY_ + (toY_ - fromY_) * eased, 1);
    } else if (const KeyframePoint* point = FindKeyframe(q)) {
        // A key point scales both axes alike by its first value; value2 plays no part.
        const float s = KeyframeRatio(q, eased) * point->value;
        state.setScale(s, s, 1);
    } else {
        state.setScale(1, 1, 1);
    }
    // Sent in every case, also when the anchor is not in force, so the state receives this
    // action's flag along with its scale.
    state.setScaleAnchor(anchorEnabled_, Vec2(anchorX_, anchorY_), anchorBaseScale_);
}

AlphaKeyframeAction::AlphaKeyframeAction(float from, float to)
    : KeyframeAction(kKeyframeAlpha), from_(from), to_(to) {}

std::shared_ptr<KeyframeAction> AlphaKeyframeAction::clone() const {
    auto copy = std::make_shared<AlphaKeyframeAction>(from_, to_);
    CopyBaseTo(*copy);
    return copy;
}

void AlphaKeyframeAction::apply(KeyframeState& state, float q, float eased) {
    if (keyframes_.empty()) {
        state.setAlpha(from_ + (to_ - from_) * eased);
    } else if (const KeyframePoint* point = FindKeyframe(q)) {
        state.setAlpha(KeyframeRatio(q, eased) * point->value);
    }
}

CustomKeyframeAction::CustomKeyframeAction() : KeyframeAction(kKeyframeCustom) {}

void CustomKeyframeAction::setShaders(const std::string& vertex, const std::string& fragment) {
    vertex_ = vertex;
    fragment_ = fragment;
}

void CustomKeyframeAction::addUniform(const UniformValue& value) {
    uniforms_[value.GetName()] = value;
}

std::shared_ptr<KeyframeAction> CustomKeyframeAction::clone() const {
    auto copy = std::make_shared<CustomKeyframeAction>();
    copy->programKind_ = programKind_;
    copy->vertex_ = vertex_;
    copy->fragment_ = fragment_;
    copy->uniforms_ = uniforms_;
    CopyBaseTo(*copy);
    return copy;
}

void CustomKeyframeAction::apply(KeyframeState& state, float q, float eased) {
    // Both entries are refreshed before the map is handed over, so the state gets this frame's
    // progress. A caller's uniform stored under either key is overwritten here.
    uniforms_["normalizedTime"] = UniformValue::FromFloat("normalizedElapseTime", q);
    uniforms_["interpolatedFactor"] = UniformValue::FromFloat("interpolatedFactor", eased);
    state.setCustomShader(programKind_, vertex_, fragment_, uniforms_);
}

}  // namespace tolm
