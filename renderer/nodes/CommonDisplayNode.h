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
// The window belongs to the application and is held weakly. SetWindow with the window held does
// nothing; another window (or null) releases the old surface first (unless another node has made
// the view's surface since: that one is the other node's), null leaves the node without one.
// Without a render context the window is only stored and the first frame makes its surface.
// PrepareSurface, once a frame, makes the surface again when the view's pixel size changed or the
// framebuffer is missing; an empty view or a framebuffer still missing skips the frame (logged).
//
// Thread contract: render thread only (the thread whose engine and context draw the node).

#include <cstdint>
#include <memory>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLFramebuffer.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace tolm {

class CommonDisplayNode : public RenderNode {
    TOLM_NODE_RTTI(CommonDisplayNode, RenderNode)

  public:
    // How a display node words its surface lines.
    struct SurfaceLog {
        const char* unit;                // log unit of the lines
        const char* missingFramebuffer;  // warning before a rebuild for a missing framebuffer
        bool nullWindowIsEmptyView;      // null window: "context get size(0, 0)", else "no window"
    };

    CommonDisplayNode(uint32_t id, const SurfaceLog& log);
    ~CommonDisplayNode() override;

    virtual void AttachSurface(const Surface& surface);
    virtual void PushFramebuffer();
    virtual void PopFramebuffer();

    const Ref<GLFramebuffer>& GetFramebuffer() const { return framebuffer_; }

    void SetWindow(const std::shared_ptr<platform::OffscreenView>& window);
    // The window, or null when none is set or it went away.
    std::shared_ptr<platform::OffscreenView> GetWindow() const { return window_.lock(); }
    uint32_t GetSurfaceWidth() const { return surfaceWidth_; }
    uint32_t GetSurfaceHeight() const { return surfaceHeight_; }
    // The size of the picture shown: the first input's frame size, (0, 0) when it reports none.
    // A node that wraps the display (the blurred-background fill) takes the picture's aspect
    // from it.
    Vec2 GetFrameSize() override;

  protected:
    // Called when SetWindow changed the window (rebuilt false) and after a surface rebuild.
    virtual void OnSurfaceChanged(bool rebuilt) { (void)rebuilt; }
    // The window of this frame, or null. When the application dropped its view without telling the
    // node, forgets it (logged) and sets *lost: the frame draws nothing.
    std::shared_ptr<platform::OffscreenView> LockWindow(bool* lost);
    // Surface checks before drawing into `window`; false (logged) when the frame must be skipped.
    bool PrepareSurface(const std::shared_ptr<platform::OffscreenView>& window);
    // The size drawn last, against which the next frame's surface is compared.
    void MarkSurfaceDrawn();
    // Releases the window's surface when this node made the one the context holds.
    void ReleaseWindowSurface();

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

    uint32_t surfaceWidth_ = 0;
    uint32_t surfaceHeight_ = 0;

  private:
    SurfaceLog log_;
    Ref<GLFramebuffer> framebuffer_;
    bool pushed_ = false;
    std::weak_ptr<platform::OffscreenView> window_;
    bool hasWindow_ = false;
    uint32_t lastWidth_ = 0;
    uint32_t lastHeight_ = 0;
};

}  // namespace tolm
