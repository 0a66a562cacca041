#pragma once
// BackgroundNode: clears its target to the background option's colour and, when the option
// carries an image, draws it over the whole window: display mode 0 crops it to fill, 1 fits it
// inside (the rest keeps the clear colour), anything else stretches it. The option is given once
// (setOption, by the canvas); the image is loaded at set-up. The quad is placed by its own
// positions; the world matrix is not used. Image row 0 lands at the top of clip space. The
// option's straight-alpha pixels are premultiplied and blended over the clear colour.
//
// Bad input: pixels shorter than width x height x 4, or a zero image or window size, give a log
// line and the clear colour only.
//
// Thread contract: render thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace zerivo::nerbo {
class BackgroundOption;
}

namespace tolm {

class BackgroundNode : public RenderNode {
    TOLM_NODE_RTTI(BackgroundNode, RenderNode)

  public:
    explicit BackgroundNode(uint32_t id);
    ~BackgroundNode() override;

    void SetEngine(Engine* engine) override;
    void setOption(const std::shared_ptr<const zerivo::nerbo::BackgroundOption>& option);
    // loadImage, layout, updateVertexData; true.
    bool Setup() override;
    // Clears, then draws the image when there is one; true.
    bool OnDraw(const Mat4& world) override;

    void loadImage();
    void layout();
    void updateVertexData();

    bool HasImage() const { return image_ != nullptr; }
    // Four (x, y) pairs, top-left, top-right, bottom-left, bottom-right.
    const std::array<float, 8>& GetPositions() const { return positions_; }
    const std::array<float, 8>& GetTexcoords() const { return texcoords_; }

  private:
    std::shared_ptr<const zerivo::nerbo::BackgroundOption> option_;
    std::array<float, 8> positions_;
    std::array<float, 8> texcoords_;
    Ref<Image> image_;
    Ref<Texture> texture_;
    Ref<GLVertexBuffer> vertexBuffer_;
    ProgramDescriptor program_;
    ShaderPass pass_;
};

}  // namespace tolm
