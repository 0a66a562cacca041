#pragma once
// ColorAdjustNode: the base of the single-parameter colour nodes. The draw puts the node's
// uniforms into its pass, binds the colour texture of its first input as "TOLM_Tex0" and draws the
// stream quad (see StreamShaderNode), whose fragment program maps the sampled colour.
//
// Two ways to be drawn:
// - Draw (a node the canvas made and bound inputs to): each input is drawn into its own target
//   first, like any render node, then the node itself.
// - DrawOverFeed (the equaliser's stages): the input was drawn by the caller into the target it
//   bound with setSingleInput; only the node itself is drawn.
// A node whose first input has no texture draws nothing (debug line).
//
// SetValue takes the caller's value, clamped to 0..1 (NaN is ignored with a log line), and stores
// the node's parameter from it.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/StreamShaderNode.h"

namespace tolm {

class ColorAdjustNode : public StreamShaderNode {
    TOLM_NODE_RTTI(ColorAdjustNode, StreamShaderNode)

  public:
    ~ColorAdjustNode() override;

    // Put the node's uniforms into the pass.
    virtual void ApplyUniforms() = 0;
    // Store the parameter for the value v (0..1).
    virtual void SetValue(float v) = 0;

    // Removes every input (their own targets' textures go back to the device), then binds `node`
    // at `slot` with a new target.
    bool setSingleInput(QVNNode* node, uint32_t slot);
    // Removes every input without touching textures, then binds `node` at `slot` with the
    // caller's target, which the caller draws.
    bool setSingleInput(QVNNode* node, const Ref<RenderTarget>& target, uint32_t slot);

    void Draw(const Mat4& parent) override;
    // The node alone, over the input the caller drew (set-up, own draw, children).
    void DrawOverFeed(const Mat4& parent);
    bool OnDraw(const Mat4& world) override;

  protected:
    ColorAdjustNode(uint32_t id, ProgramDescriptor program);

    // v clamped to 0..1; false (logged) for NaN.
    bool ClampValue(float v, float* clamped) const;
};

}  // namespace tolm
