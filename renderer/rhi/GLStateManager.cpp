/*
 * Remembers what was last bound or set in GL, and skips calls that would repeat it. Viewports and
 * framebuffers are kept as stacks: a push binds the new entry and a pop binds what lies below it,
 * or a default once the stack is empty. The value kNone marks a binding as unknown, which makes
 * the next request reach GL. The scheme holds as long as pushes and pops are paired and other code
 * does not change the same state directly.
 */
#include "renderer/rhi/GLStateManager.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlStateManagerLogFile = "gl_state_manager";
}  // namespace

void GLStateManager::PushViewport(const GLViewportRect& rect, bool force) {
    // With an empty stack there is no record of GL's viewport, so the call cannot be skipped.
    if (force || viewports_.empty() || !(viewports_.back() == rect)) {
        TOLM_GL(glViewport, rect.x, rect.y, rect.width, rect.height);
    }
    viewports_.push_back(rect);
}

void GLStateManager::PopViewport(uint16_t count) {
    if (viewports_.empty()) return;
    const GLViewportRect popped = viewports_.back();
    // Popping 2 from A, B, C leaves A, which is then compared with C, the rectangle GL has now. A
    // count of the stack's size or more is caught first, as the unsigned subtraction would wrap.
    viewports_.resize(count >= viewports_.size() ? 0 : viewports_.size() - count);
    if (!viewports_.empty()) {
        const GLViewportRect& top = viewports_.back();
        if (!(top == popped)) TOLM_GL(glViewport, top.x, top.y, top.width, top.height);
    } else if (defaultViewportKnown_ &&
               uint64_t(defaultViewportWidth_) * defaultViewportHeight_ > 0) {
        TOLM_GL(glViewport, 0, 0, GLsizei(defaultViewportWidth_), GLsizei(defaultViewportHeight_));
    }
}

GLViewportRect GLStateManager::GetViewport() const {
    if (!viewports_.empty()) return viewports_.back();
    GLint v[4] = {};
    TOLM_GL(glGetIntegerv, GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

void GLStateManager::PushFramebuffer(GLFramebuffer* framebuffer) {
    if (!framebuffer) return;
    // The binding is unknown, so GL is asked once and the answer is cached.
    if (boundFramebuffer_ == kNone) {
        GLint bound = 0;
        TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &bound);
        boundFramebuffer_ = uint32_t(bound);
    }
    if (framebuffer->GetName() != boundFramebuffer_) {
        boundFramebuffer_ = framebuffer->GetName();
        TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, boundFramebuffer_);
    }
    framebuffers_.push_back(framebuffer);
}

void GLStateManager::PopFramebuffer(GLFramebuffer* framebuffer) {
    if (framebuffers_.empty()) return;
    uint32_t poppedName = framebuffers_.back()->GetName();
    // On a mismatch the top entry is still the one removed; the name of the given framebuffer is
    // used for the rebind decision below.
    if (framebuffer && framebuffer != framebuffers_.back()) {
        RHI_ASSERT_LOG(kGlStateManagerLogFile, "framebuffer stack error!");
        poppedName = framebuffer->GetName();
    }
    framebuffers_.pop_back();
    if (framebuffers_.empty()) {
        // Without a known default this makes the binding unknown again, and the next push asks GL.
        boundFramebuffer_ = defaultFramebuffer_;
        if (defaultFramebuffer_ != kNone) {
            TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, defaultFramebuffer_);
        }
    } else {
        boundFramebuffer_ = framebuffers_.back()->GetName();
        if (boundFramebuffer_ != poppedName) {
            TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, boundFramebuffer_);
        }
    }
}

GLFramebuffer* GLStateManager::GetTopFramebuffer() const {
    return framebuffers_.empty() ? nullptr : framebuffers_.back();
}

// Makes no GL call; it records that the default framebuffer is the bound one. From here on,
// emptying the viewport stack can restore the default viewport.
void GLStateManager::UseDefaultFramebuffer() {
    boundFramebuffer_ = defaultFramebuffer_;
    defaultViewportKnown_ = true;
}

void GLStateManager::SetDefaultViewport(uint32_t width, uint32_t height) {
    defaultViewportWidth_ = width;
    defaultViewportHeight_ = height;
}

void GLStateManager::SetPixelStore(uint32_t parameter, uint32_t value) {
    auto it = pixelStore_.find(parameter);
    // A parameter not seen before has no entry, so its first value goes to GL even if it equals
    // GL's default.
    if (it != pixelStore_.end() && it->second == value) return;
    TOLM_GL(glPixelStorei, parameter, GLint(value));
    pixelStore_[parameter] = value;
}

void GLStateManager::SetBlendFunc(uint32_t source, uint32_t destination) {
    if (source == blendSource_ && destination == blendDestination_) return;
    // Source times one plus destination times zero is plain overwriting, so blending is switched
    // off. GL keeps its older factors, which is harmless because leaving this state sets them
    // again below.
    if (source == GL_ONE && destination == GL_ZERO) {
        TOLM_GL(glDisable, GL_BLEND);
        blendSource_ = source;
        blendDestination_ = destination;
        return;
    }
    // The cache starts at one and zero, matching GL's initial state with blending off. Moving
    // between two other pairs needs no enable.
    if (blendSource_ == GL_ONE && blendDestination_ == GL_ZERO) TOLM_GL(glEnable, GL_BLEND);
    TOLM_GL(glBlendFunc, source, destination);
    blendSource_ = source;
    blendDestination_ = destination;
}

bool GLStateManager::IsBlendEnabled() const {
    return !(blendSource_ == GL_ONE && blendDestination_ == GL_ZERO);
}

void GLStateManager::ActiveTexture(uint32_t unit) {
    TOLM_GL(glActiveTexture, GL_TEXTURE0 + unit);
    // Units share 32 bits, so unit 33 marks bit 1. Bits are added here and not removed.
    usedUnits_ |= 1u << (unit % 32);
}

void GLStateManager::BindVertexArray(uint32_t name) {
    if (name == boundVertexArray_) return;
    // The element-array binding is part of a vertex array's state, so after switching arrays
    // neither buffer cache can be trusted.
    boundArrayBuffer_ = kNone;
    // This matters even for the same buffer name: the new vertex array may hold a different
    // element buffer, and a cache hit would skip the bind it needs.
    boundElementBuffer_ = kNone;
    TOLM_GL(glBindVertexArray, name);
    boundVertexArray_ = name;
}

void GLStateManager::BindBuffer(uint32_t target, uint32_t name) {
    if (target == GL_ARRAY_BUFFER) {
        if (name == boundArrayBuffer_) return;
        TOLM_GL(glBindBuffer, target, name);
        boundArrayBuffer_ = name;
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        if (name == boundElementBuffer_) return;
        TOLM_GL(glBindBuffer, target, name);
        boundElementBuffer_ = name;
    } else {
        // Other targets, such as the pixel pack buffer, are not cached and reach GL every time.
        TOLM_GL(glBindBuffer, target, name);
    }
}

}  // namespace tolm
