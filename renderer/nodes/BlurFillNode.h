#pragma once
// BlurFillNode: lays the picture of input slot 1 (the display node's output: the stream fitted
// in the window) over the blurred copy at slot 0, enlarged so the blur fills the window without
// its soft edges (cut inwards by 8 x the blur offset). Where the picture's alpha is below 0.992
// the blur shows through; the output is opaque. The picture's aspect comes from the slot-1 node's
// frame size (the window's aspect when it reports none).
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class BlurFillNode : public RenderNode {
    TOLM_NODE_RTTI(BlurFillNode, RenderNode)

  public:
    explicit BlurFillNode(uint32_t id);
    ~BlurFillNode() override;

    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;

    // Pixels.
    void setBlurOffset(int32_t offset) { blurOffset_ = offset; }
    int32_t GetBlurOffset() const { return blurOffset_; }
    // The uniforms of the last draw.
    float GetInAspect() const { return inAspect_; }
    float GetOutAspect() const { return outAspect_; }
    float GetBlurOffsetUniform() const { return blurOffsetUniform_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    int32_t blurOffset_ = 15;
    ShaderPass pass_;
    ProgramDescriptor program_;
    float inAspect_ = 0.0f;
    float outAspect_ = 0.0f;
    float blurOffsetUniform_ = 0.0f;
};

}  // namespace tolm
