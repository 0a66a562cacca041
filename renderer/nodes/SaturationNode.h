#pragma once
// SaturationNode (tag 56): rgb = mix(L, c.rgb, saturation) with the luma L = dot(c.rgb, (0.2125,
// 0.7154, 0.0721)), alpha kept. Node name "SaturationNode". Drawing and thread contract: see
// ColorAdjustNode.

#include <cstdint>

#include "renderer/nodes/ColorAdjustNode.h"

namespace tolm {

class SaturationNode : public ColorAdjustNode {
    TOLM_NODE_RTTI(SaturationNode, ColorAdjustNode)

  public:
    explicit SaturationNode(uint32_t id);
    ~SaturationNode() override;

    void ApplyUniforms() override;
    // saturation = 2v (neutral v 0.5; initial 1).
    void SetValue(float v) override;
    float GetSaturation() const { return saturation_; }

    static const char* FragmentSource();

  private:
    float saturation_ = 1.0f;
};

}  // namespace tolm
