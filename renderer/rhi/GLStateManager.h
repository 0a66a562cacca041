#pragma once
// GLStateManager: the device's shadow of GL binding state. Stacks of framebuffers and viewports
// let nested render targets restore what their caller had bound; caches of the bound buffers,
// vertex array, blend factors and pixel-store values drop GL calls that would change nothing.
// Texture-unit activation is not cached.
//
// Everything that binds GL state goes through the device's one state manager; GL changes made
// behind its back make its caches wrong (GLProgram::Use checks GL's current program for that
// reason). Render thread only. Embedded in the device; the stacks hold no references.

#include <cstdint>
#include <map>
#include <vector>

#include "renderer/rhi/Object.h"

namespace tolm {

class GLDevice;
class GLFramebuffer;
class GLProgram;

struct GLViewportRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const GLViewportRect&) const = default;
};

class GLStateManager : public Object {
  public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    GLStateManager() = default;
    void SetDevice(GLDevice* device) { device_ = device; }

    void SetCurrentProgram(GLProgram* program) { currentProgram_ = program; }
    GLProgram* GetCurrentProgram() const { return currentProgram_; }

    // glViewport when forced, when the stack is empty or when the rectangle differs from the top;
    // then pushes it.
    void PushViewport(const GLViewportRect& rect, bool force);
    // Pops `count` entries and sets the new top when it differs from the popped one; with the
    // stack empty, the default viewport when it is known and not empty. Popping more than the
    // stack holds empties it.
    void PopViewport(uint16_t count);
    // The top of the stack, or GL's viewport when the stack is empty.
    GLViewportRect GetViewport() const;

    // Binds `framebuffer` unless it is bound already, then pushes it.
    void PushFramebuffer(GLFramebuffer* framebuffer);
    // Pops the top (logging when `framebuffer` is given and is not the top) and binds what is
    // below, or the default framebuffer when the stack empties. A pop on an empty stack does
    // nothing.
    void PopFramebuffer(GLFramebuffer* framebuffer);
    // The framebuffer on top of the stack, or null.
    GLFramebuffer* GetTopFramebuffer() const;
    // Bound framebuffer := the default one; the default viewport becomes known.
    void UseDefaultFramebuffer();
    // The on-screen framebuffer and size, for callers that know them (all ones / 0 x 0 by default).
    void SetDefaultFramebuffer(uint32_t name) { defaultFramebuffer_ = name; }
    void SetDefaultViewport(uint32_t width, uint32_t height);

    void SetPixelStore(uint32_t parameter, uint32_t value);
    void SetBlendFunc(uint32_t source, uint32_t destination);
    void ActiveTexture(uint32_t unit);
    void BindVertexArray(uint32_t name);
    void BindBuffer(uint32_t target, uint32_t name);

    uint32_t GetUsedUnits() const { return usedUnits_; }
    bool IsBlendEnabled() const;

  private:
    GLProgram* currentProgram_ = nullptr;
    std::vector<GLViewportRect> viewports_;
    std::vector<GLFramebuffer*> framebuffers_;
    uint32_t blendSource_ = 1;       // GL_ONE
    uint32_t blendDestination_ = 0;  // GL_ZERO
    uint32_t activeUnit_ = kNone;
    uint32_t defaultFramebuffer_ = kNone;
    uint32_t boundFramebuffer_ = kNone;
    uint32_t usedUnits_ = 0;
    bool defaultViewportKnown_ = false;
    uint32_t defaultViewportWidth_ = 0;
    uint32_t defaultViewportHeight_ = 0;
    uint32_t boundVertexArray_ = kNone;
    uint32_t boundArrayBuffer_ = kNone;
    uint32_t boundElementBuffer_ = kNone;
    std::map<uint32_t, uint32_t> pixelStore_;
    GLDevice* device_ = nullptr;
};

}  // namespace tolm
