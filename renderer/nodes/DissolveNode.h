#pragma once
// DissolveNode (tag 45): blends every frame into the previous output channel by channel, red
// following the picture by 5 % a frame, green by 20 %, blue by 50 %, for a colour-separated trail.
// Two history targets of the window size (made at the first draw) take turns; leaving the time
// range [start, start + duration) sets the reset flag, so the next draw starts from a plain copy
// of the input.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class DissolveNode : public RenderNode {
    TOLM_NODE_RTTI(DissolveNode, RenderNode)

  public:
    explicit DissolveNode(uint32_t id);
    ~DissolveNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    bool GetResetFlag() const { return reset_; }
    static const char* BlendFragmentSource();

  private:
    bool MakeHistory(Ref<GLRenderTarget>* target);

    ShaderPass blendPass_;
    ShaderPass copyPass_;
    ProgramDescriptor blendProgram_;
    Ref<GLRenderTarget> historyA_;
    Ref<GLRenderTarget> historyB_;
    bool reset_ = true;
};

}  // namespace tolm
