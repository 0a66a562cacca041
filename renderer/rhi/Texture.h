#pragma once
// Texture: the abstract texture of the render hardware interface. It keeps the descriptor it was
// made from and can be bound to a texture unit and attached to a framebuffer. GLTexture2D is the
// implementation. Render thread only.

#include <cstdint>

#include "renderer/rhi/FramebufferAttachment.h"
#include "renderer/rhi/TextureDescriptor.h"

namespace tolm {

struct TextureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

class Texture : public FramebufferAttachment {
  public:
    const Ref<TextureDescriptor>& GetDescriptor() const { return descriptor_; }
    TextureSize GetSize() const;

    // A GL name and (for full textures) a descriptor.
    virtual bool IsValid() const = 0;
    virtual uint32_t GetName() const = 0;
    virtual uint32_t GetTarget() const = 0;
    // Binds to texture unit `unit`; an invalid texture logs and binds nothing.
    virtual void Bind(uint32_t unit) = 0;
    // Textures over pixel buffers answer true; the texture pool never keeps them.
    virtual bool IsPixelBufferTexture() const { return false; }

    uint32_t GetKind() const override { return kAttachmentTexture; }
    uint32_t GetAttachmentName() const override { return GetName(); }
    uint32_t GetAttachmentTarget() const override { return GetTarget(); }
    uint32_t GetAttachmentWidth() const override { return GetSize().width; }
    uint32_t GetAttachmentHeight() const override { return GetSize().height; }

  protected:
    Ref<TextureDescriptor> descriptor_;
};

inline TextureSize Texture::GetSize() const {
    if (!descriptor_) return {};
    return {descriptor_->width, descriptor_->height, descriptor_->depth};
}

}  // namespace tolm
