#pragma once
// GLFramebuffer: a GL framebuffer with a colour attachment (texture or renderbuffer) and a
// depth-stencil renderbuffer, attached lazily: the setters mark what changed, ApplyAttachments
// (with the framebuffer bound) issues the attach calls. The device's scratch framebuffer is one
// of these, shared by render targets and texture read-back; a wrapped framebuffer whose colour is
// attached elsewhere states its size with SetTargetSize. Render thread only.

#include <cstdint>

#include "renderer/rhi/FramebufferAttachment.h"
#include "renderer/rhi/GLRenderbuffer.h"

namespace tolm {

class GLFramebuffer : public Object {
  public:
    static constexpr uint8_t kPendingColor = 1;
    static constexpr uint8_t kPendingDepthStencil = 2;

    ~GLFramebuffer() override;
    // Generates a GL name that this object owns.
    bool Create();
    // Adopts an existing name; `owns` decides whether it is deleted with this object.
    bool Wrap(uint32_t name, bool owns);

    void SetColorAttachment(const Ref<FramebufferAttachment>& attachment);
    const Ref<FramebufferAttachment>& GetColorAttachment() const { return color_; }
    void SetDepthStencil(const Ref<GLRenderbuffer>& renderbuffer);
    const Ref<GLRenderbuffer>& GetDepthStencil() const { return depthStencil_; }
    // Marks the colour attachment for attaching again (after GL's attachment was changed directly).
    void InvalidateColorAttachment() { pending_ |= kPendingColor; }
    // Attaches what changed; needs the framebuffer bound. A pending colour change without a colour
    // attachment logs and applies nothing (both changes stay pending).
    void ApplyAttachments();

    uint32_t GetName() const { return name_; }
    uint8_t GetPending() const { return pending_; }
    // The size drawn into: the colour attachment's, else the one set here (0 x 0 when unknown).
    void SetTargetSize(uint32_t width, uint32_t height) {
        targetWidth_ = width;
        targetHeight_ = height;
    }
    uint32_t GetTargetWidth() const;
    uint32_t GetTargetHeight() const;

  private:
    uint32_t name_ = 0xFFFFFFFFu;
    uint8_t pending_ = 0;
    bool owns_ = false;
    uint32_t targetWidth_ = 0;
    uint32_t targetHeight_ = 0;
    Ref<FramebufferAttachment> color_;
    Ref<GLRenderbuffer> depthStencil_;
};

}  // namespace tolm
