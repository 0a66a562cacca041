#pragma once
// GifContainerNode (tag 27): a caption's bubble animation: an embedded GifNode (id 1000) filling
// the node, and frame-animation children laid out in the node's unit square. While one of its
// keyframe actions is a custom-shader action (kind 5, also inside a kind-6 set) the GIF and the
// children are first composed in a render target of the engine's window size and that picture is
// then drawn as the node's quad, so that the action's shader applies to the whole composition;
// the target is made at the next update after such an action is added and dropped at the next
// update after it is gone.
//
// Visible while start <= pts <= start + duration (both ends included). The node's animated alpha
// is handed to the GIF and to every frame-animation child at each update. Time range and the
// actions-enabled byte reach the GIF too; ClearActions reaches the children.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/GifDescription.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/rhi/GLRenderTarget.h"

namespace tolm {

class GifContainerNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(GifContainerNode, FrameAnimationNode)

  public:
    static constexpr uint32_t kGifId = 1000;

    explicit GifContainerNode(uint32_t id);
    ~GifContainerNode() override;

    // Hands the description to the GIF and places it at centre (0.5, 0.5), size (1, 1).
    void SetGif(const GifDescription& description);

    void SetEngine(Engine* engine) override;
    bool AddChild(QVNNode* node) override;
    void ClearActions() override;
    void SetTimeRange(int64_t start, int64_t duration) override;
    void SetActionsEnabled(bool enabled) override;
    void OnUpdate(int64_t pts) override;
    void Draw(const Mat4& world) override;
    bool OnDraw(const Mat4& world) override;
    // Outside its inclusive time range: nothing drawn, GIF and children included.
    bool HiddenAt(int64_t pts) const override;

    GifNode& GetGif() { return gif_; }
    const Ref<GLRenderTarget>& GetTarget() const { return target_; }

  private:
    bool WantsTarget() const;
    void UpdateTarget();

    GifNode gif_;
    bool drawingIntoTarget_ = false;
    Ref<GLRenderTarget> target_;
};

}  // namespace tolm
