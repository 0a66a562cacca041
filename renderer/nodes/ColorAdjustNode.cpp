/*
 * Runs a one-parameter colour pass over the texture in the first input's target. How the input was
 * bound decides who fills that target, and the draw call has to match: Draw goes through
 * RenderNode, DrawOverFeed goes straight to QVNNode and so leaves the inputs alone. Both reach
 * OnDraw, which readies the pass and leaves the quad to StreamShaderNode.
 */
#include "renderer/nodes/ColorAdjustNode.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "renderer/rhi/RenderLog.h"

namespace tolm {

ColorAdjustNode::ColorAdjustNode(uint32_t id, ProgramDescriptor program)
    : StreamShaderNode(id, std::move(program)) {}

ColorAdjustNode::~ColorAdjustNode() = default;

bool ColorAdjustNode::setSingleInput(QVNNode* node, uint32_t slot) {
    ClearInputs();
    return SetInput(node, slot);
}

bool ColorAdjustNode::setSingleInput(QVNNode* node, const Ref<RenderTarget>& target,
                                     uint32_t slot) {
    RemoveAllInputs();
    return SetInputWithTarget(node, target, slot);
}

void ColorAdjustNode::Draw(const Mat4& parent) {
    RenderNode::Draw(parent);
}

void ColorAdjustNode::DrawOverFeed(const Mat4& parent) {
    if (GetVisible() == 0) return;
    QVNNode::Draw(parent);
}

bool ColorAdjustNode::OnDraw(const Mat4& world) {
    const std::vector<Input>& inputs = GetInputs();
    Ref<Texture> texture;
    if (!inputs.empty() && inputs.front().target) texture = inputs.front().target->GetTexture();
    if (!texture) {
        TOLM_LOG(kLogDebug)("%s id %u: no input picture to adjust", GetName().c_str(), GetId());
        return false;
    }
    ShaderPass& pass = GetShaderPass();
    if (!pass.GetProgram()) pass.SetShader(GetProgramDescriptor());
    ApplyUniforms();
    pass.ClearTextures();
    pass.SetTexture(texture, 0);
    return StreamShaderNode::OnDraw(world);
}

bool ColorAdjustNode::ClampValue(float v, float* clamped) const {
    // Tested before the clamp because comparisons with NaN are false, so the clamp would let it
    // through. On false *clamped is left unwritten; otherwise 1.7 gives 1 and -0.2 gives 0.
    if (std::isnan(v)) {
        TOLM_LOG(kLogError)("%s id %u: value is not a number, kept", GetName().c_str(), GetId());
        return false;
    }
    *clamped = std::clamp(v, 0.0f, 1.0f);
    return true;
}

}  // namespace tolm
