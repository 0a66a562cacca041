#pragma once
// FrameAnimationNode: the textured base of image, text, caption and GIF nodes. It carries a base
// transform (position in normalised device coordinates, size, scale, rotation about an axis and
// a centre, alpha), a shader pass with its program, and a list of keyframe actions that animate
// it. Each frame (OnUpdate) it resets its KeyframeState from the base transform, runs the
// selected actions into it (in insertion order the first active action of each of the kinds
// move, rotate, scale and alpha, and every active action of the other kinds) and rebuilds its
// model matrix from the state. Derived nodes set the program and textures and draw with
// OnDraw(world x GetModelMatrix()).
//
// The model matrix is the orthographic projection of the unit cube times the state's transform;
// in coordinate mode 0 rotations are done in window pixels (the viewport size, or the engine's
// window size while the viewport size is (0, 0)); any other mode uses the unit square.
//
// Thread contract: render thread only, like every node. The transform snapshot (position, scale
// and rotation of the last matrix rebuild) is shared and may be read from any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/nodes/KeyframeAction.h"
#include "renderer/nodes/KeyframeState.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class ShaderPass;

class FrameAnimationNode : public RenderNode {
    TOLM_NODE_RTTI(FrameAnimationNode, RenderNode)

  public:
    // Bits of the dirty mask.
    static constexpr uint32_t kDirtyActions = 2;
    static constexpr uint32_t kDirtyAlpha = 4;

    explicit FrameAnimationNode(uint32_t id);
    ~FrameAnimationNode() override;

    // Appends (null ignored). RemoveAction removes the first action with the given action's id.
    void AddAction(const std::shared_ptr<KeyframeAction>& action) override;
    void RemoveAction(const std::shared_ptr<KeyframeAction>& action) override;
    void ClearActions() override;
    void OnUpdate(int64_t pts) override;
    // Uniforms ("uAlpha", the running custom actions', "textureMatrix" identity), program and
    // blend mode into the pass, then draws the pass quad with `world`. False when no program
    // text is set (nothing to draw).
    bool OnDraw(const Mat4& world) override;

    virtual void SetActionsEnabled(bool enabled);
    // centre: (x, y) in 0..1, origin at the top left; size: width and height of the quad in
    // half-viewport units; rotation in radians; scale for x and y. Rebuilds state and matrix.
    virtual void SetLayout(const Vec2& center, const Vec2& size, float rotation, float scale);
    virtual void SetAlpha(float alpha);

    // Ignored unless both are > 0.
    void SetViewportSize(float width, float height);
    // 0: window pixels with aspect correction; any other value: the unit square.
    void SetCoordinateMode(uint32_t mode) { coordinateMode_ = mode; }
    void ResetState();
    void UpdateMatrix();
    void SelectActiveActions(int64_t pts);

    // Base transform.
    void SetBasePosition(const Vec3& position) { position_ = position; }
    void SetPositionOffset(const Vec3& offset) { positionOffset_ = offset; }
    void SetBaseScale(const Vec3& scale) { scale_ = scale; }
    void SetSize(const Vec3& size) { size_ = size; }
    void SetRotationAxis(const Vec3& axis) { rotationAxis_ = axis; }
    void SetRotationCenter(const Vec3& center) { rotationCenter_ = center; }
    void SetRotationAngle(float angle) { rotationAngle_ = angle; }
    const Vec3& GetBasePosition() const { return position_; }
    const Vec3& GetSize() const { return size_; }
    const Vec3& GetBaseScale() const { return scale_; }
    float GetRotationAngle() const { return rotationAngle_; }
    float GetAlpha() const { return alpha_; }
    const Vec2& GetViewportSize() const { return viewportSize_; }
    uint32_t GetCoordinateMode() const { return coordinateMode_; }
    uint32_t GetDirty() const { return dirty_; }

    void SetPremultiplied(bool premultiplied) { premultiplied_ = premultiplied; }
    bool IsPremultiplied() const { return premultiplied_; }
    void SetProgram(const ProgramDescriptor& program) { program_ = program; }
    const ProgramDescriptor& GetProgram() const { return program_; }
    // Made on first use (binding to the thread's engine then).
    ShaderPass& GetShaderPass();

    const Mat4& GetModelMatrix() const { return modelMatrix_; }
    const KeyframeState& GetKeyframeState() const { return state_; }
    const std::vector<std::shared_ptr<KeyframeAction>>& GetActions() const { return actions_; }
    const std::vector<std::shared_ptr<KeyframeAction>>& GetSelectedActions() const {
        return selected_;
    }
    const std::shared_ptr<TransformSnapshot>& GetTransformSnapshot() const { return snapshot_; }

  private:
    Vec3 rotationAxis_{0, 0, 1};
    Vec3 rotationCenter_{0, 0, 1};
    float rotationAngle_ = 0;
    Vec3 scale_{1, 1, 1};
    Vec3 positionOffset_;
    Vec3 position_;
    Vec3 size_{1, 1, 1};
    float alpha_ = 1;
    Mat4 modelMatrix_;
    std::unique_ptr<ShaderPass> pass_;
    ProgramDescriptor program_;
    bool premultiplied_ = false;
    std::vector<std::shared_ptr<KeyframeAction>> actions_;
    std::vector<std::shared_ptr<KeyframeAction>> selected_;
    bool actionsEnabled_ = true;
    Vec2 viewportSize_;
    KeyframeState state_;
    std::shared_ptr<TransformSnapshot> snapshot_ = std::make_shared<TransformSnapshot>();
    uint32_t coordinateMode_ = 0;
    uint32_t dirty_ = 0;
};

}  // namespace tolm
