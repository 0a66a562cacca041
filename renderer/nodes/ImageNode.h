#pragma once
// ImageNode (tags 16, 17, 18, 21): one picture as a textured quad, from a ready image, a decoded
// PNG/JPEG file or a copy of raw RGBA pixels. Every setter ends with SetLayout (centre, size,
// rotation, scale 1) and asks for a new set-up, which makes the texture from the image (once per
// set-up; a picture replaced later shows from the next draw). A file that does not decode, or
// pixels that are null or of a zero side, leave the node without a picture: it draws nothing.
//
// Visible for start <= pts <= start + duration (end included); IsActiveAt is always true. A
// premultiplied image blends with (ONE, ONE_MINUS_SRC_ALPHA), others with (SRC_ALPHA, ...). A
// placement that is not finite (NaN, 0 x 0 window) draws nothing.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Image.h"

namespace tolm {

class ImageNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(ImageNode, FrameAnimationNode)

  public:
    explicit ImageNode(uint32_t id);
    ~ImageNode() override;

    void SetImage(const Ref<Image>& image, const Vec2& position, const Vec2& size, float rotation);
    void SetImage(const std::string& path, const Vec2& position, const Vec2& size, float rotation);
    // Copies width x height x 4 bytes of RGBA; `premultiplied` says how their alpha is stored.
    void SetPixels(const uint8_t* pixels, uint32_t width, uint32_t height, const Vec2& position,
                   const Vec2& size, float rotation, uint8_t premultiplied);

    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    bool IsActiveAt(int64_t pts) override;
    // Outside start <= pts <= start + duration: invisible, it draws nothing (children included).
    bool HiddenAt(int64_t pts) const override;

    const Ref<Image>& GetImage() const { return image_; }
    const Ref<GLTexture2D>& GetTexture() const { return texture_; }

  protected:
    // The device's texture back to its pool.
    void ReleaseTexture();

  private:
    void Place(const Vec2& position, const Vec2& size, float rotation);

    std::string text_;  // unused by this node kind
    Ref<GLTexture2D> texture_;
    Ref<Image> image_;
};

// True when every entry of the matrix is finite.
bool IsFiniteMatrix(const Mat4& matrix);

}  // namespace tolm
