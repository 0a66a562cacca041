#pragma once
// GLRenderbuffer: renderbuffer storage in RGBA; GLDepthStencilRenderbuffer: the same in
// DEPTH24_STENCIL8. Both can be attached to a GLFramebuffer. Render thread only; the destructor
// deletes the GL renderbuffer.

#include <cstdint>

#include "renderer/rhi/FramebufferAttachment.h"

namespace tolm {

class GLRenderbuffer : public FramebufferAttachment {
  public:
    ~GLRenderbuffer() override;
    // (Re)creates the storage at the size, leaving GL's renderbuffer binding as it was.
    bool Create(uint32_t width, uint32_t height);
    uint32_t GetName() const { return name_; }
    uint32_t GetWidth() const { return width_; }
    uint32_t GetHeight() const { return height_; }

    uint32_t GetKind() const override { return kAttachmentRenderbuffer; }
    uint32_t GetAttachmentName() const override { return name_; }
    uint32_t GetAttachmentTarget() const override;
    uint32_t GetAttachmentWidth() const override { return width_; }
    uint32_t GetAttachmentHeight() const override { return height_; }

  protected:
    virtual uint32_t StorageFormat() const;

  private:
    void DeleteName();
    uint32_t name_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

class GLDepthStencilRenderbuffer : public GLRenderbuffer {
  protected:
    uint32_t StorageFormat() const override;
};

}  // namespace tolm
