#pragma once
// VideoLayoutNode: draws its first input (slot 0) placed by the option of tag 61 (centre and size
// as fractions of the frame, origin at the top left; scale; rotation) with an extra layout alpha,
// and only while start <= pts <= start + duration (both ends included). A premultiplied input
// has its colour divided by its alpha before the layout alpha is applied.
//
// A clip drawn straight into its box: when the input is a colour equaliser without stages over
// a loadable stream drawn opaque that clears to an opaque colour or not at all (a transparent
// clear counts as none: the copy lets the window show there), the placement is plain (layout
// and keyframe alpha 1, no keyframe actions on either node, no children or render trees below,
// no area filter), and the node's quad lands on whole pixels of the bound viewport, unturned
// and unmirrored, within the GL viewport limits, the stream draws into the bound target with
// the viewport set to the quad's box and a scissor to it. The input target is then neither
// drawn nor given storage, and the clip is converted at the box's size instead of the window's:
// the same picture, resampled once instead of twice.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"

namespace zerivo::nerbo {
class VideoLayoutOption;
}

namespace tolm {

class LoadableNode;

class VideoLayoutNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(VideoLayoutNode, FrameAnimationNode)

  public:
    explicit VideoLayoutNode(uint32_t id);
    ~VideoLayoutNode() override;

    void SetLayoutOption(const zerivo::nerbo::VideoLayoutOption& option);
    void OnUpdate(int64_t pts) override;
    // The render node draw, or with a stream that can draw into the box, the node's own draw
    // with the stream drawn there (see the file comment).
    void Draw(const Mat4& parent) override;
    // False when not visible, without inputs, or when the input has no texture.
    bool OnDraw(const Mat4& world) override;

    float GetLayoutAlpha() const { return layoutAlpha_; }
    bool IsShown() const { return shown_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    // The stream under the input's equaliser when the box draw may apply, else null.
    LoadableNode* StreamToDrawInBox() const;
    // Draws `stream` into the box of the quad under `world` (true), or false when the quad is
    // not a whole-pixel box of the bound viewport within the GL limits, or a scissor is on.
    bool DrawStreamInBox(LoadableNode& stream, const Mat4& world);

    float layoutAlpha_ = 1.0f;
    bool shown_ = false;
    // Set during a Draw whose input was not drawn into its target.
    LoadableNode* streamInBox_ = nullptr;
};

}  // namespace tolm
