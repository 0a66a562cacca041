#pragma once
// VignetteNode (tag 58): darkens towards the corners. With d the distance of the screen-position
// texture coordinate from "vignetteCenter" and p = smoothstep(start, end, d) (a hard step at
// `end` when start is not below end), rgb = mix(c.rgb, vignetteColor, p), alpha 1.
// setVignette(v): start = 0.75 - 0.45v, end stays 0.75; centre (0.5, 0.5), colour black.
// Node name "VignetteNode". Drawing and thread contract: see ColorAdjustNode.

#include <cstdint>

#include "renderer/nodes/ColorAdjustNode.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

class VignetteNode : public ColorAdjustNode {
    TOLM_NODE_RTTI(VignetteNode, ColorAdjustNode)

  public:
    explicit VignetteNode(uint32_t id);
    ~VignetteNode() override;

    void ApplyUniforms() override;
    // v clamped to 0..1 (NaN ignored, logged); neutral v 0.
    void setVignette(float v);
    // The same as setVignette.
    void SetValue(float v) override { setVignette(v); }

    float GetVignetteStart() const { return start_; }
    float GetVignetteEnd() const { return end_; }

    static const char* FragmentSource();

  private:
    Vec2 center_{0.5f, 0.5f};
    Vec3 color_{0.0f, 0.0f, 0.0f};
    float start_ = 0.75f;
    float end_ = 0.75f;
};

}  // namespace tolm
