#pragma once
// RenderTarget: what render nodes draw into: a colour texture, a viewport and a clear colour.
// GLRenderTarget is the implementation over the device's scratch framebuffer. Render thread only.

#include <cstdint>

#include "renderer/rhi/Color4B.h"
#include "renderer/rhi/Texture.h"

namespace tolm {

struct Viewport {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class RenderTarget : public Object {
  public:
    virtual void SetTexture(const Ref<Texture>& texture) = 0;
    virtual Ref<Texture> GetTexture() const = 0;
    virtual void Resize(uint32_t width, uint32_t height) = 0;
    virtual void Begin() = 0;
    virtual void End() = 0;

    void SetWidth(uint32_t width) { width_ = width; }
    uint32_t GetWidth() const { return width_; }
    void SetHeight(uint32_t height) { height_ = height; }
    uint32_t GetHeight() const { return height_; }
    // Stores the colour and clears with it at every Begin from now on.
    void SetClearColor(const Color4B& color) {
        clearColor_ = color;
        clearOnEveryBegin_ = true;
    }
    const Color4B& GetClearColor() const { return clearColor_; }
    // Clear once at the next Begin (set for a new target).
    void SetClearOnce(bool clearOnce) { clearOnce_ = clearOnce; }
    const Viewport& GetViewport() const { return viewport_; }

  protected:
    Viewport viewport_;
    Color4B clearColor_;
    bool clearOnEveryBegin_ = false;
    bool clearOnce_ = true;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace tolm
