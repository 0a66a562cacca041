#pragma once
// Helpers of the border, layout and background tests: a leaf node that draws a picture texture,
// either over the whole target or fitted inside it with its aspect kept (as a display node
// does), and reports that picture's frame size and fit matrix.
//
// Thread contract: the test's thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/Texture.h"

namespace tolm::testing {

class LayoutPictureNode : public RenderNode {
    TOLM_NODE_RTTI(LayoutPictureNode, RenderNode)

  public:
    explicit LayoutPictureNode(uint32_t id);

    void SetEngine(Engine* engine) override;
    // The picture; with `fit` it is scaled into the window with its aspect kept.
    void SetPicture(const Ref<Texture>& texture, bool fit);
    Vec2 GetFrameSize() override;
    Mat4 GetFrameMatrix() override;
    bool OnDraw(const Mat4& world) override;

    int drawCalls = 0;

  private:
    Ref<Texture> texture_;
    bool fit_ = false;
    ShaderPass pass_;
};

}  // namespace tolm::testing
