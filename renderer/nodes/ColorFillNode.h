#pragma once
// ColorFillNode: a solid colour quad (placed like every frame-animation node) that writes the
// fixed depth 0.9, so that under a depth-tested caption group the glyph pixels near enough to a
// glyph stay in front of it. Draws nothing while invisible or while the colour's alpha is 0.
// Visible while start <= pts <= start + duration (both ends included).
//
// As a parent's input it offers its picture as a direct texture: drawn once into a target of the
// asked size and kept while size, colour, alpha, placement and visibility stay the same (not while
// keyframe actions run on it), so a static box costs no pass of its own per frame.
//
// Thread contract: render thread only.

#include <array>
#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/rhi/GLRenderTarget.h"

namespace tolm {

class ColorFillNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(ColorFillNode, FrameAnimationNode)

  public:
    explicit ColorFillNode(uint32_t id);
    ~ColorFillNode() override;

    // Components 0 to 1, not premultiplied.
    void SetColor(const std::array<float, 4>& color) { color_ = color; }
    const std::array<float, 4>& GetColor() const { return color_; }

    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    Ref<Texture> DirectTexture(uint32_t width, uint32_t height) override;
    // True when DirectTexture(width, height) would hand out the kept picture without drawing.
    bool KeepsPicture(uint32_t width, uint32_t height) const;

  private:
    struct PictureKey;
    PictureKey KeyFor(uint32_t width, uint32_t height) const;

    struct PictureKey {
        uint32_t width = 0;
        uint32_t height = 0;
        std::array<float, 4> color{};
        float alpha = 0;
        Mat4 model;
        uint8_t visible = 0;
        bool operator==(const PictureKey& other) const;
    };

    std::array<float, 4> color_{};
    Ref<GLRenderTarget> picture_;
    PictureKey pictureKey_;
};

}  // namespace tolm
