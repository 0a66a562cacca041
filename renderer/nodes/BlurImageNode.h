#pragma once
// BlurImageNode (tag 39): blurs its input more and more over its time range while an image fades
// in over it. Time hook: while start <= pts <= start + duration (end included) strength
// v = min(1, (pts - start + 90000) / duration) and blur radius trunc(20 v); otherwise both 0 (so
// is a duration below 1 us).
// Draw with both 0: a plain copy of the input. Otherwise a vertical then a horizontal Gaussian pass
// of the radius over the input (texel steps from the engine's window size), which the owned
// vertical blur reads through the input's own render target, so the input is drawn once.
//
// setImage keeps the picture's path, position, size and rotation and hands them to the node's
// image node (centre 0..1 from the top left, size in half-viewport units, rotation in radians),
// a child of the horizontal blur: while the node blurs, the image is drawn over the blurred
// picture at alpha = strength, within the node's time range.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/GaussianBlurNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

class BlurImageNode : public RenderNode {
    TOLM_NODE_RTTI(BlurImageNode, RenderNode)

  public:
    struct ImageParams {
        std::string path;
        Vec2 position;
        Vec2 size;
        float rotation = 0.0f;
    };

    explicit BlurImageNode(uint32_t id);
    ~BlurImageNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    void Draw(const Mat4& parent) override;
    bool OnDraw(const Mat4& world) override;
    // The base reset; the vertical blur lets go of the input it was lent.
    void Reset() override;

    void setImage(const std::string& path, const Vec2& position, const Vec2& size, float rotation);

    int32_t GetBlurRadius() const { return blurRadius_; }
    float GetStrength() const { return strength_; }
    const ImageParams& GetImage() const { return image_; }
    GaussianBlurNode& GetVerticalBlur() { return vertical_; }
    GaussianBlurNode& GetHorizontalBlur() { return horizontal_; }
    ImageNode& GetImageNode() { return imageNode_; }

  private:
    bool Blurs() const { return blurRadius_ != 0 || strength_ != 0.0f; }

    // Declared before the horizontal blur, which holds it as its input: destroyed after it.
    GaussianBlurNode vertical_;
    // Declared before the horizontal blur, whose child it is: destroyed after it.
    ImageNode imageNode_;
    GaussianBlurNode horizontal_;
    ShaderPass pass_;
    ProgramDescriptor program_;
    ImageParams image_;
    int32_t blurRadius_ = 0;
    float strength_ = 0.0f;
};

}  // namespace tolm
