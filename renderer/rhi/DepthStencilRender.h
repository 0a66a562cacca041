#pragma once
// DepthStencilRender: lets a node draw its children with depth testing into the current target.
// Begin attaches this object's depth-stencil renderbuffer (sized to the target) to the framebuffer
// bound now, whichever it is: the device's scratch framebuffer of a render target, a frame
// buffer's own one pushed on the state manager, or one bound outside it. End puts that
// framebuffer's previous depth attachment back and restores every depth state pushed in between.
// A framebuffer bound outside the state manager that has a depth attachment of its own keeps it;
// the default framebuffer (0) cannot take one and is drawn with whatever depth it has (logged).
// Depth-state calls outside Begin/End do nothing. Render thread only; may be shared between nodes
// through the device's named objects.
//
// Typical use: ResizeToCurrentTarget, Begin, PushDepthState(GL_LESS, 1, 1), ClearDepth(1.0),
// the drawing, End.

#include <cstdint>
#include <deque>

#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLRenderbuffer.h"

namespace tolm {

class GLDevice;

class DepthStencilRender : public Object {
  public:
    explicit DepthStencilRender(GLDevice* device);

    const Ref<GLDepthStencilRenderbuffer>& GetBuffer() const { return buffer_; }
    // Stores the size and resizes the buffer when it differs from the stored one.
    void SetSize(int32_t width, int32_t height);
    // SetSize with the size of what the state manager has bound: the target size of the top
    // framebuffer (GLFramebuffer::GetTargetWidth), else the current viewport.
    void ResizeToCurrentTarget();
    void Begin();
    void End();
    // Saves the current depth state, then sets test, mask and function.
    void PushDepthState(uint32_t function, uint8_t writeMask, uint8_t enable);
    // Restores the last saved state, or the first one saved with `all`.
    void PopDepthState(bool all);
    // Clears depth to `value` and the stencil (which nothing here uses) to 0, over the scissor
    // box while the scissor test is on.
    void ClearDepth(float value);

    bool IsActive() const { return active_ != 0; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }

  private:
    void ApplyState(uint64_t packed);
    // The framebuffer GL has bound, as an object whose attachments this pass may change; null
    // when it must keep its own depth.
    Ref<GLFramebuffer> BoundTarget() const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    GLDevice* device_;
    Ref<GLDepthStencilRenderbuffer> buffer_;
    uint8_t active_ = 0;
    Ref<GLFramebuffer> target_;  // where the buffer is attached, between Begin and End
    Ref<GLRenderbuffer> previousDepthStencil_;
    // Depth function in bits 32-63, write mask in bits 8-15, test enable in bits 0-7.
    std::deque<uint64_t> savedStates_;
};

}  // namespace tolm
