#pragma once
// SoulNode (tag 41): a ghost of the picture that grows from the centre and fades. Time hook:
// r = pts mod period (sign of pts), q = trunc(r / 30000), scalePercent = 1 + 0.05 q,
// mixturePercent = max(0, 0.3 - q / 100). Draw: mix(texel(uv), texel((uv - 0.5) / scalePercent
// + 0.5), mixturePercent), both read from the input on unit 0; one debug line goes to the
// engine log. A period below 1 us leaves the percentages as they were.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class SoulNode : public RenderNode {
    TOLM_NODE_RTTI(SoulNode, RenderNode)

  public:
    explicit SoulNode(uint32_t id);
    ~SoulNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    int64_t GetPeriod() const { return period_; }
    float GetMixturePercent() const { return mixturePercent_; }
    float GetScalePercent() const { return scalePercent_; }
    static const char* FragmentSource();

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
    int64_t period_ = 1'000'000;
    float mixturePercent_ = 0.0f;
    float scalePercent_ = 0.0f;
};

}  // namespace tolm
