#pragma once
// ContrastNode (tag 55): rgb = (c.rgb - 0.5) x contrast + 0.5, alpha kept.
// Node name "ContrastNode". Drawing and thread contract: see ColorAdjustNode.

#include <cstdint>

#include "renderer/nodes/ColorAdjustNode.h"

namespace tolm {

class ContrastNode : public ColorAdjustNode {
    TOLM_NODE_RTTI(ContrastNode, ColorAdjustNode)

  public:
    explicit ContrastNode(uint32_t id);
    ~ContrastNode() override;

    void ApplyUniforms() override;
    // contrast = 4v (neutral v 0.25; initial 1).
    void SetValue(float v) override;
    float GetContrast() const { return contrast_; }

    static const char* FragmentSource();

  private:
    float contrast_ = 1.0f;
};

}  // namespace tolm
