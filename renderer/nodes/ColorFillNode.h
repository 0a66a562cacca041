#pragma once
// ColorFillNode: a solid colour quad (placed like every frame-animation node) that writes the
// fixed depth 0.9, so that under a depth-tested caption group the glyph pixels near enough to a
// glyph stay in front of it. Draws nothing while invisible or while the colour's alpha is 0.
// Visible while start <= pts <= start + duration (both ends included).
//
// Thread contract: render thread only.

#include <array>
#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"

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

  private:
    std::array<float, 4> color_{};
};

}  // namespace tolm
