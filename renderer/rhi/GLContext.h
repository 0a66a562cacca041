#pragma once
// GLContext: the device's context object. It holds one platform GL context, adopted from the
// caller or created in the share group of another context, makes it current, keeps the surfaces
// (a framebuffer and a drawable renderbuffer per offscreen view) drawn into through it, presents
// them, and owns the texture cache through which pixel buffers become textures.
//
// Render thread only: Init, UpdateSurface, DestroySurface and the destructor change the calling
// thread's current context. An adopted context is not destroyed with this object (the caller
// keeps its own reference); a created one is.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "renderer/rhi/Object.h"

namespace platform {
class GLESContext;
class GLTextureCache;
class OffscreenView;
}  // namespace platform

namespace tolm {

// What the surface operations receive: the window drawn into.
struct Surface {
    std::shared_ptr<platform::OffscreenView> window;
};

struct GLSurfaceBuffers {
    uint32_t framebuffer = 0;
    uint32_t renderbuffer = 0;
};

// 6 when the calling thread's current context speaks OpenGL ES 3, else 5 (also with none).
uint8_t GetRendererType();

class GLContext : public Object {
  public:
    static constexpr uint32_t kNoFramebuffer = 0xFFFFFFFFu;

    GLContext();
    ~GLContext() override;

    // Adopts `context` (flag clear) or creates a context sharing with it, or with the thread's
    // current context when it is null and the flag is set, or standalone (API 3, else 2).
    // 0 on success, 1 when no context could be made (logged).
    int Init(const std::shared_ptr<platform::GLESContext>& context, bool newContext);
    // Deletes the surfaces, drops the context (destroying it when created here) and leaves the
    // thread without a current context.
    void Destroy();
    void MakeCurrent();

    // Makes a framebuffer and a drawable renderbuffer for `window` (replacing an earlier entry).
    void CreateSurface(const std::shared_ptr<platform::OffscreenView>& window);
    // Reallocates the window's renderbuffer when its pixel size changed; leaves the window's
    // framebuffer bound unless another one (not 0) was bound before.
    void UpdateSurface(const Surface& surface);
    // Shows the window's renderbuffer in the window. Always 0.
    int Present(const Surface& surface);
    void DestroySurface(const Surface& surface);
    // The window's framebuffer, or all ones when the window is null or unknown. Surfaces belong
    // to the view they were made for: a later view at the same address has none until made.
    uint32_t GetSurfaceFramebuffer(const Surface& surface);
    // There is no default framebuffer: all ones.
    uint32_t GetDefaultFramebuffer() const { return kNoFramebuffer; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }

    const std::shared_ptr<platform::GLESContext>& GetGLESContext() const { return context_; }
    // The texture cache of this context, made on first use; null (logged) when that fails, in
    // which case the next call tries again.
    std::shared_ptr<platform::GLTextureCache> GetTextureCache();

  private:
    struct SurfaceEntry {
        GLSurfaceBuffers buffers;
        std::weak_ptr<platform::OffscreenView> window;  // expired: a view that went away
    };
    // The window's entry; an entry left by an earlier view at the same address is dropped.
    SurfaceEntry* FindSurface(const std::shared_ptr<platform::OffscreenView>& window);

    std::shared_ptr<platform::GLESContext> context_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::unordered_map<const platform::OffscreenView*, SurfaceEntry> surfaces_;
    std::shared_ptr<platform::GLTextureCache> textureCache_;
    bool ownsContext_ = true;
};

}  // namespace tolm
