#pragma once
// The application's hooks into the editor's rendering: set-up and destruction of its GL state,
// and custom or texture rendering of each frame (given the frame's texture, its size in pixels and
// its time in microseconds; answering the texture to use). Optional methods as
// ZanfoIPlayerCallback (mask of Selector bits). Which render hooks the engine calls is fixed when
// the editor is set up. renderSetup comes with the render thread's first GL work, before any
// frame; an export composed without GL calls neither renderSetup nor renderDestroy.
//
// Thread contract: called synchronously on the engine's render thread with the engine's GL context
// current; the editor makes that context current again after each call if the hook changed it.
// Held weakly by the editor.

#include <cstdint>

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoIRenderCallback {
  public:
    enum Selector : uint32_t {
        kRenderSetup = 1u << 0,
        kRenderDestroy = 1u << 1,
        kCustomRenderPts = 1u << 2,   // customRenderPts(texture, size, pts)
        kCustomRender = 1u << 3,      // customRender(texture, size), used when the above is missing
        kTextureRenderPts = 1u << 4,  // textureRenderPts(texture, size, pts)
        kTextureRender = 1u << 5,     // textureRender(texture, size)
    };

    explicit ZanfoIRenderCallback(uint32_t implemented = 0) : implemented_(implemented) {}
    virtual ~ZanfoIRenderCallback() = default;

    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    virtual void renderSetup() {}
    virtual void renderDestroy() {}
    virtual uint32_t customRenderPts(uint32_t texture, ZanfoSize size, int64_t pts) {
        (void)size;
        (void)pts;
        return texture;
    }
    virtual uint32_t customRender(uint32_t texture, ZanfoSize size) {
        (void)size;
        return texture;
    }
    virtual uint32_t textureRenderPts(uint32_t texture, ZanfoSize size, int64_t pts) {
        (void)size;
        (void)pts;
        return texture;
    }
    virtual uint32_t textureRender(uint32_t texture, ZanfoSize size) {
        (void)size;
        return texture;
    }

  private:
    uint32_t implemented_;
};

}  // namespace zanfo
