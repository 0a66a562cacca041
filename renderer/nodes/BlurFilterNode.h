#pragma once
// BlurFilterNode (tag 43): a fixed two-pass Gaussian blur (radius 19) of its input: a vertical
// pass reads the input through the input's own render target, the horizontal pass reads the
// vertical one and draws into the current target; then the children are drawn. The visible flag
// is not consulted. Without an input, or with no window size, nothing is drawn but the children.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/RenderNode.h"

namespace tolm {

class BlurFilterNode : public RenderNode {
    TOLM_NODE_RTTI(BlurFilterNode, RenderNode)

  public:
    inline static constexpr float kRadius = 19.0f;

    explicit BlurFilterNode(uint32_t id);
    ~BlurFilterNode() override;

    void SetEngine(Engine* engine) override;
    void Draw(const Mat4& parent) override;

    GaussianBlurNode& GetVerticalBlur() { return vertical_; }
    GaussianBlurNode& GetHorizontalBlur() { return horizontal_; }

  private:
    // Declared before the horizontal blur, which holds it as its input: destroyed after it.
    GaussianBlurNode vertical_;
    GaussianBlurNode horizontal_;
};

}  // namespace tolm
