#pragma once
// PureColorBorderNode: draws its first input (slot 0) inside a rounded rectangle with a solid
// border line and soft (2-pixel) edges. The rectangle, line width and corner radius come from the
// option of tag 60 (SetBorder): line width and radius are cut to half the rectangle's smaller
// side; a line under 3 pixels (but above 0) is drawn 3 pixels wide; a line of 0 leaves only the
// rounded mask (transparent border colour). With the alpha flag the input's alpha shapes the
// output and the input target is cleared to transparent before the input is drawn. The whole input
// is fitted into the rectangle, or with the option's in-place flag only the part of it under the
// rectangle is shown, where it lies and unscaled (the line lies over that picture's edges).
// Output is premultiplied, blended (ONE, ONE_MINUS_SRC_ALPHA) over the target.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace zerivo::nerbo {
class PureColorBorderOption;
}

namespace tolm {

class PureColorBorderNode : public RenderNode {
    TOLM_NODE_RTTI(PureColorBorderNode, RenderNode)

  public:
    explicit PureColorBorderNode(uint32_t id);
    ~PureColorBorderNode() override;

    void SetEngine(Engine* engine) override;
    void Draw(const Mat4& parent) override;
    // False (nothing drawn) without an input.
    bool OnDraw(const Mat4& world) override;

    void SetBorder(const zerivo::nerbo::PureColorBorderOption& option);

    float GetLineWidth() const { return lineWidth_; }
    float GetCornerRadius() const { return cornerRadius_; }
    uint32_t GetColor() const { return color_; }
    uint32_t GetNodeWidth() const { return nodeWidth_; }
    uint32_t GetNodeHeight() const { return nodeHeight_; }
    bool GetInputInPlace() const { return inputInPlace_; }
    const Mat4& GetModelMatrix() const { return model_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    ProgramDescriptor program_;
    float lineWidth_ = 0.0f;
    uint32_t color_ = 0;
    float cornerRadius_ = 0.0f;
    uint8_t alphaFlag_ = 0;
    float rect_[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    bool inputInPlace_ = false;
    uint32_t nodeWidth_ = 0;
    uint32_t nodeHeight_ = 0;
    ShaderPass pass_;
    Mat4 model_;
    bool programSet_ = false;
};

}  // namespace tolm
