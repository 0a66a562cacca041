#pragma once
// What a framebuffer can attach as its colour or depth-stencil buffer: a texture (kind 1) or a
// renderbuffer (kind 6). Render thread only.

#include <cstdint>

#include "renderer/rhi/Object.h"

namespace tolm {

inline constexpr uint32_t kAttachmentTexture = 1;
inline constexpr uint32_t kAttachmentRenderbuffer = 6;

class FramebufferAttachment : public Object {
  public:
    virtual uint32_t GetKind() const = 0;
    // The GL name to attach, and for textures the texture target.
    virtual uint32_t GetAttachmentName() const = 0;
    virtual uint32_t GetAttachmentTarget() const = 0;
    // The size of the attached image in pixels.
    virtual uint32_t GetAttachmentWidth() const = 0;
    virtual uint32_t GetAttachmentHeight() const = 0;
};

}  // namespace tolm
