#pragma once
// VideoLayoutNode: draws its first input (slot 0) placed by the option of tag 61 (centre and size
// as fractions of the frame, origin at the top left; scale; rotation) with an extra layout alpha,
// and only while start <= pts <= start + duration (both ends included). A premultiplied input
// has its colour divided by its alpha before the layout alpha is applied.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"

namespace zerivo::nerbo {
class VideoLayoutOption;
}

namespace tolm {

class VideoLayoutNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(VideoLayoutNode, FrameAnimationNode)

  public:
    explicit VideoLayoutNode(uint32_t id);
    ~VideoLayoutNode() override;

    void SetLayoutOption(const zerivo::nerbo::VideoLayoutOption& option);
    void OnUpdate(int64_t pts) override;
    // False when not visible, without inputs, or when the input has no texture.
    bool OnDraw(const Mat4& world) override;

    float GetLayoutAlpha() const { return layoutAlpha_; }
    bool IsShown() const { return shown_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    float layoutAlpha_ = 1.0f;
    bool shown_ = false;
};

}  // namespace tolm
