/*
 * Turns a base transform and a list of keyframe actions into a model matrix, and draws a quad with
 * the resulting state. OnUpdate selects the actions active at the given time, resets state_ from
 * the base values, lets the actions change it and rebuilds the matrix; OnDraw then hands the same
 * state_ to the shader pass. SetLayout rebuilds at once, while SetAlpha waits for the next update.
 */
#include "renderer/nodes/FrameAnimationNode.h"

#include <GLES3/gl3.h>

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"

namespace tolm {

FrameAnimationNode::FrameAnimationNode(uint32_t id) : RenderNode(id) {}

FrameAnimationNode::~FrameAnimationNode() = default;

void FrameAnimationNode::AddAction(const std::shared_ptr<KeyframeAction>& action) {
    if (!action) return;
    actions_.push_back(action);
    dirty_ |= kDirtyActions;
}

void FrameAnimationNode::RemoveAction(const std::shared_ptr<KeyframeAction>& action) {
    if (!action) return;
    auto it = std::find_if(actions_.begin(), actions_.end(),
                           [&](const auto& held) { return held->getId() == action->getId(); });
    if (it != actions_.end()) actions_.erase(it);
    dirty_ |= kDirtyActions;
}

void FrameAnimationNode::ClearActions() {
    actions_.clear();
    // The selection shares ownership of the actions, so it is emptied too; otherwise they would
    // stay alive and selected until the next update.
    selected_.clear();
    dirty_ |= kDirtyActions;
}

void FrameAnimationNode::SetActionsEnabled(bool enabled) {
    actionsEnabled_ = enabled;
}

void FrameAnimationNode::SetLayout(const Vec2& center, const Vec2& size, float rotation,
                                   float scale) {
    // Maps 0..1 with y down to device coordinates with y up: (0.25, 0.25) becomes (-0.5, 0.5), and
    // (0.5, 0.5) becomes the middle (0, 0).
    position_.Set(2 * center.x - 1, 1 - 2 * center.y, 0);
    size_.Set(size.x, size.y, 1);
    rotationAngle_ = rotation;
    scale_.Set(scale, scale, 1);
    ResetState();
    UpdateMatrix();
}

void FrameAnimationNode::SetAlpha(float alpha) {
    alpha_ = alpha;
    dirty_ |= kDirtyAlpha;
}

void FrameAnimationNode::SetViewportSize(float width, float height) {
    if (width > 0 && height > 0) viewportSize_.Set(width, height);
}

void FrameAnimationNode::OnUpdate(int64_t pts) {
    RenderNode::OnUpdate(pts);
    if (actions_.empty()) {
        selected_.clear();
        // With no actions the time changes nothing, so the rebuild is skipped unless a bit is set.
        // The bits are cleared only in this branch: a change made while actions exist stays marked
        // until the list is empty.
        if (dirty_ & (kDirtyActions | kDirtyAlpha)) {
            ResetState();
            UpdateMatrix();
        }
        dirty_ = 0;
        return;
    }
    SelectActiveActions(pts);
    // Starting from the base values each time keeps the changes of one frame's actions from piling
    // up on those of the last.
    ResetState();
    for (const auto& action : selected_) action->update(pts, state_);
    UpdateMatrix();
}

void FrameAnimationNode::SelectActiveActions(int64_t pts) {
    selected_.clear();
    if (!actionsEnabled_) return;
    // One flag per kind, indexed by the kind itself, so the range test below must keep other
    // values out of the array. Of two active moves, the one added first wins.
    bool kindTaken[kKeyframeAlpha + 1] = {};
    for (const auto& action : actions_) {
        if (!action->isActive(pts)) continue;
        const uint8_t kind = action->getKind();
        if (kind >= kKeyframeMove && kind <= kKeyframeAlpha) {
            if (kindTaken[kind]) continue;
            kindTaken[kind] = true;
        }
        selected_.push_back(action);
    }
}

// Leaves the model matrix at identity, so the callers here follow it with UpdateMatrix.
void FrameAnimationNode::ResetState() {
    const Vec3 position(position_.x + positionOffset_.x, position_.y + positionOffset_.y,
                        position_.z + positionOffset_.z);
    state_.reset(position, scale_, rotationCenter_, rotationAxis_, alpha_, rotationAngle_);
    modelMatrix_.SetIdentity();
}

void FrameAnimationNode::UpdateMatrix() {
    Mat4::CreateOrthographic(-1, 1, -1, 1, -1, 1, &modelMatrix_);
    Vec2 size = viewportSize_;
    if (size.x == 0 && size.y == 0) {
        if (Engine* engine = BoundEngine()) {
            size.Set(float(engine->GetWindowWidth()), float(engine->GetWindowHeight()));
        }
    }
    state_.applyToMatrix(modelMatrix_, coordinateMode_, size, size_, *snapshot_);
}

ShaderPass& FrameAnimationNode::GetShaderPass() {
    if (!pass_) {
        pass_ = std::make_unique<ShaderPass>();
        if (Engine* engine = BoundEngine()) pass_->SetEngine(engine);
    }
    return *pass_;
}

bool FrameAnimationNode::OnDraw(const Mat4& world) {
    // Program text may come from the node or from the animated state, so the draw is skipped only
    // when all four texts are empty.
    if (program_.vertex.empty() && program_.fragment.empty() && state_.getVertexShader().empty() &&
        state_.getFragmentShader().empty()) {
        return false;
    }
    ShaderPass& pass = GetShaderPass();
    state_.applyToShaderPass(pass, program_);
    const Mat4 identity;
    pass.SetUniform("textureMatrix", kUniformMat4, identity.m, sizeof(identity.m), 1);
    // Premultiplied pixels blended with (one, ...) carry the alpha in their colour too, so a
    // shader that reads "uPremultipliedBlend" scales the colour by the animated alpha as well.
    const float premultipliedBlend = premultiplied_ && alpha_ >= 1.0f ? 1.0f : 0.0f;
    pass.SetUniform("uPremultipliedBlend", kUniformFloat, &premultipliedBlend,
                    sizeof(premultipliedBlend), 1);
    if (premultipliedBlend > 0) {
        pass.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        pass.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    pass.Draw(world.m);
    return true;
}

}  // namespace tolm
