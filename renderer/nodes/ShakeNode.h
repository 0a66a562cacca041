#pragma once
// ShakeNode (tag 42): a zoom pulse with a small colour split. Time hook: t = pts / 1e6 s, period
// P = 0.155 pi / 2 s, n = trunc(t / P); in odd periods x = t - nP, in even ones 0 (negative
// times, which would take a root of a negative x, count as 0 too); scale = sqrt(x) / 2 + 1.
// Draw: zoom about the centre by `scale`, red read 0.1 (scale - 1) and blue 0.05 (scale - 1)
// towards the lower left of green; two debug lines go to the engine log.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class ShakeNode : public RenderNode {
    TOLM_NODE_RTTI(ShakeNode, RenderNode)

  public:
    inline static constexpr double kPeriodSeconds = 0.24347343065320898;

    explicit ShakeNode(uint32_t id);
    ~ShakeNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    float GetScale() const { return scale_; }
    static const char* FragmentSource();

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
    float scale_ = 1.0f;
};

}  // namespace tolm
