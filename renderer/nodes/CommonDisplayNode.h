#pragma once
// CommonDisplayNode: the base of the nodes that present the composed picture in an application's
// view. It keeps the framebuffer through which the view's surface (made by the device's context
// for the view) is drawn into, and draws its inputs into their own render targets.
//
// AttachSurface asks the context for the surface's framebuffer; a surface the context does not
// know (an empty one included) leaves the node without a framebuffer. PushFramebuffer and
// PopFramebuffer bind it through the device's state manager and put the previous binding back;
// without a framebuffer both do nothing.
//
// Thread contract: render thread only (the thread whose engine and context draw the node).

#include <cstdint>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLFramebuffer.h"

namespace tolm {

class CommonDisplayNode : public RenderNode {
    TOLM_NODE_RTTI(CommonDisplayNode, RenderNode)

  public:
    explicit CommonDisplayNode(uint32_t id);
    ~CommonDisplayNode() override;

    virtual void AttachSurface(const Surface& surface);
    virtual void PushFramebuffer();
    virtual void PopFramebuffer();

    const Ref<GLFramebuffer>& GetFramebuffer() const { return framebuffer_; }

  protected:
    // The context of the bound engine's device, or null.
    GLContext* BoundContext() const;
    // True when the framebuffer is the one the context holds for `surface` now.
    bool FramebufferMatches(const Surface& surface) const;
    void DropFramebuffer();
    // Each input into its own render target (its texture made at the target's size when missing),
    // under the identity matrix. An entry without a target is logged and skipped.
    void DrawInputsToTargets();
    // The colour texture of the first bound input's target, or null.
    Ref<Texture> FirstInputTexture() const;

  private:
    Ref<GLFramebuffer> framebuffer_;
    bool pushed_ = false;
};

}  // namespace tolm
