#pragma once
// SharpnessNode (tag 57): a 3 x 3 cross kernel over the input at the screen position:
// rgb = centre x (1 + 4s) - s x (left + right + top + bottom), alpha of the bottom neighbour.
// The neighbours lie one texel of the first input's texture away; the texel factors
// ("imageWidthFactor" = 1 / width, "imageHeightFactor" = 1 / height) are taken from that texture
// at every draw, so they follow a change of the input size.
// Node name "SharpnessNode". Drawing and thread contract: see ColorAdjustNode.

#include <cstdint>

#include "renderer/nodes/ColorAdjustNode.h"

namespace tolm {

class SharpnessNode : public ColorAdjustNode {
    TOLM_NODE_RTTI(SharpnessNode, ColorAdjustNode)

  public:
    explicit SharpnessNode(uint32_t id);
    ~SharpnessNode() override;

    void ApplyUniforms() override;
    // sharpness = 4v (neutral v 0; initial 0).
    void SetValue(float v) override;
    float GetSharpness() const { return sharpness_; }
    float GetWidthFactor() const { return widthFactor_; }
    float GetHeightFactor() const { return heightFactor_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    float sharpness_ = 0.0f;
    float widthFactor_ = 0.0f;
    float heightFactor_ = 0.0f;
};

}  // namespace tolm
