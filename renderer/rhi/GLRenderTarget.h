#pragma once
// GLRenderTarget: draws into its colour texture through the device's scratch framebuffer. Begin
// points the framebuffer's colour attachment at the texture, pushes the framebuffer and the
// viewport and clears when asked; End puts the previous attachment, framebuffer and viewport back,
// so nested Begin/End pairs work. A target without a texture logs, binds and clears nothing, and
// its End pops nothing. Render thread only.

#include "renderer/rhi/FramebufferAttachment.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

class GLDevice;

class GLRenderTarget : public RenderTarget {
  public:
    explicit GLRenderTarget(GLDevice* device) : device_(device) {}

    // Keeps the texture and makes the viewport its whole size.
    void SetTexture(const Ref<Texture>& texture) override;
    Ref<Texture> GetTexture() const override { return texture_; }
    // Replaces the texture by a pool texture of the new size (cleared); nothing when the size is
    // the current one and the texture is valid.
    void Resize(uint32_t width, uint32_t height) override;
    void Begin() override;
    void End() override;

  private:
    GLDevice* device_;
    Ref<Texture> texture_;
    Ref<FramebufferAttachment> savedAttachment_;
    bool begun_ = false;
};

}  // namespace tolm
