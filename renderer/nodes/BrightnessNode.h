#pragma once
// BrightnessNode (tag 54): rgb = c.rgb + brightness, alpha kept.
// Node name "BrightnessNode". Drawing and thread contract: see ColorAdjustNode.

#include <cstdint>

#include "renderer/nodes/ColorAdjustNode.h"

namespace tolm {

class BrightnessNode : public ColorAdjustNode {
    TOLM_NODE_RTTI(BrightnessNode, ColorAdjustNode)

  public:
    explicit BrightnessNode(uint32_t id);
    ~BrightnessNode() override;

    void ApplyUniforms() override;
    // brightness = -1 + 2v (neutral v 0.5; initial 0).
    void SetValue(float v) override;
    float GetBrightness() const { return brightness_; }

    static const char* FragmentSource();

  private:
    float brightness_ = 0.0f;
};

}  // namespace tolm
