/*
 * Manages a GL context and the framebuffer and renderbuffer pair behind each window drawn to. Init
 * adopts or creates the context, CreateSurface builds the pair, UpdateSurface refits it to the
 * window, and Present shows it. The pairs sit in a map keyed by the window's address, with a weak
 * reference that tells a live window from a dead one. FindSurface is the common lookup and also
 * clears out dead entries.
 */
#include "renderer/rhi/GLContext.h"

#include "platform/gl/GLESContext.h"
#include "platform/gl/GLTextureCache.h"
#include "platform/gl/OffscreenView.h"
#include "platform/media/MediaStatus.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlContextLogFile = "gl_context";

// Skips names that are 0 or that GL no longer knows. The names are not reset here, so every caller
// erases or overwrites the entry afterwards.
void DeleteSurfaceBuffers(const GLSurfaceBuffers& buffers) {
    if (buffers.framebuffer != 0 && TOLM_GL(glIsFramebuffer, buffers.framebuffer)) {
        TOLM_GL(glDeleteFramebuffers, 1, &buffers.framebuffer);
    }
    if (buffers.renderbuffer != 0 && TOLM_GL(glIsRenderbuffer, buffers.renderbuffer)) {
        TOLM_GL(glDeleteRenderbuffers, 1, &buffers.renderbuffer);
    }
}

GLint CurrentFramebufferBinding() {
    GLint bound = 0;
    TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &bound);
    return bound;
}

}  // namespace

// Looks at the context current on the calling thread, not at a GLContext object. With no current
// context the answer is 5, the same as for an API other than 3.
uint8_t GetRendererType() {
    std::shared_ptr<platform::GLESContext> current = platform::GLESContext::Current();
    return current && current->API() == 3 ? 6 : 5;
}

GLContext::GLContext() {
    surfaces_.max_load_factor(1.0f);
}

GLContext::~GLContext() {
    // The cache was created on context_, so it is flushed and dropped before Destroy lets the
    // context go.
    if (textureCache_) {
        textureCache_->Flush();
        textureCache_.reset();
    }
    Destroy();
    platform::GLESContext::SetCurrent(nullptr);
}

// Three outcomes: a given context without newContext is adopted; with newContext a new one is made
// in the sharegroup of the given context, or else of the thread's current one; with neither, a new
// one stands alone. Returns 0 on success and 1 on failure, in which case the members keep their
// former values.
int GLContext::Init(const std::shared_ptr<platform::GLESContext>& context, bool newContext) {
    std::shared_ptr<platform::GLESContext> given = context;
    // Reached only when a new context is wanted, so the current context serves as a share partner
    // and is never adopted by accident.
    if (!given && newContext) given = platform::GLESContext::Current();
    if (given && !newContext) {
        context_ = given;
        ownsContext_ = false;
        MakeCurrent();
        return 0;
    }
    std::shared_ptr<platform::GLESContext> made;
    // API 3 is tried first and 2 is the fallback; the sharegroup is the same for both attempts.
    if (given) {
        made = platform::GLESContext::Create(3, given->Sharegroup());
        if (!made) made = platform::GLESContext::Create(2, given->Sharegroup());
    } else {
        made = platform::GLESContext::Create(3);
        if (!made) made = platform::GLESContext::Create(2);
    }
    if (!made) {
        RHI_ASSERT_LOG(kGlContextLogFile, "OPENGL Context create fail!");
        return 1;
    }
    context_ = made;
    ownsContext_ = true;
    MakeCurrent();
    return 0;
}

void GLContext::Destroy() {
    if (context_) {
        // The buffers are deleted while context_ still holds the context they belong to.
        for (const auto& [window, entry] : surfaces_) DeleteSurfaceBuffers(entry.buffers);
        surfaces_.clear();
        context_.reset();  // a created context goes with its last reference
    }
    platform::GLESContext::SetCurrent(nullptr);
}

// Switches only when another context is current, and leaves the thread alone when there is no
// context_.
void GLContext::MakeCurrent() {
    if (context_ && platform::GLESContext::Current() != context_) {
        platform::GLESContext::SetCurrent(context_);
    }
}

void GLContext::CreateSurface(const std::shared_ptr<platform::OffscreenView>& window) {
    const GLint previous = CurrentFramebufferBinding();
    if (!window) return;
    GLSurfaceBuffers buffers;
    TOLM_GL(glGenFramebuffers, 1, &buffers.framebuffer);
    TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, buffers.framebuffer);
    TOLM_GL(glGenRenderbuffers, 1, &buffers.renderbuffer);
    TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, buffers.renderbuffer);
    // The storage comes from the window's drawable, so GL learns its size here and not from an
    // argument.
    if (context_) context_->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, window);
    TOLM_GL(glFramebufferRenderbuffer, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
            buffers.renderbuffer);
    // An entry at this address is the same window being set up again or a leftover of a dead one.
    // Its buffers are deleted before the entry is overwritten, since their names would otherwise
    // be lost.
    auto old = surfaces_.find(window.get());
    if (old != surfaces_.end()) DeleteSurfaceBuffers(old->second.buffers);
    surfaces_[window.get()] = SurfaceEntry{buffers, window};
    // Reads back the size the drawable really gave, and keeps it as the context's size.
    GLint width = 0;
    GLint height = 0;
    TOLM_GL(glGetRenderbufferParameteriv, GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    TOLM_GL(glGetRenderbufferParameteriv, GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    width_ = width;
    height_ = height;
    RHI_LOG(kGlContextLogFile, kLogDebug, "surface buffer width %d height %d", width, height);
    // A previous binding of 0 is not restored, so the new framebuffer then stays bound.
    if (previous >= 1) TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previous));
}

void GLContext::UpdateSurface(const Surface& surface) {
    const GLint previous = CurrentFramebufferBinding();
    MakeCurrent();
    // An entry is found only for a non-null window, which is why surface.window can be
    // dereferenced further down.
    SurfaceEntry* entry = FindSurface(surface.window);
    if (!entry) {
        RHI_LOG(kGlContextLogFile, kLogWarning,
                "GLESContext makeCurrent failed by surface->window is null");
        return;
    }
    // A reference, so a renderbuffer name generated below lands in the map entry.
    GLSurfaceBuffers& buffers = entry->buffers;
    TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, buffers.framebuffer);
    width_ = surface.window->PixelWidth();
    height_ = surface.window->PixelHeight();

    TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, buffers.renderbuffer);
    GLint width = 0;
    GLint height = 0;
    TOLM_GL(glGetRenderbufferParameteriv, GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    TOLM_GL(glGetRenderbufferParameteriv, GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    // Storage cannot follow a resized window, so the renderbuffer is replaced. If the window turns
    // from 100 by 200 to 200 by 100, both sides differ and a new one is attached. The framebuffer
    // keeps its name, so a value from GetSurfaceFramebuffer stays valid.
    if (width != width_ || height != height_) {
        if (buffers.renderbuffer != 0 && TOLM_GL(glIsRenderbuffer, buffers.renderbuffer)) {
            TOLM_GL(glDeleteRenderbuffers, 1, &buffers.renderbuffer);
        }
        TOLM_GL(glGenRenderbuffers, 1, &buffers.renderbuffer);
        TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, buffers.renderbuffer);
        if (context_) context_->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, surface.window);
        TOLM_GL(glFramebufferRenderbuffer, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                buffers.renderbuffer);
    }
    if (previous >= 1) TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, GLuint(previous));
}

// PresentRenderbuffer takes only the target, so the window's renderbuffer must be bound first. The
// context is not made current here. An unknown window shows nothing and also returns 0.
int GLContext::Present(const Surface& surface) {
    SurfaceEntry* entry = FindSurface(surface.window);
    if (!entry) return 0;
    TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, entry->buffers.renderbuffer);
    if (context_) context_->PresentRenderbuffer(GL_RENDERBUFFER);
    return 0;
}

void GLContext::DestroySurface(const Surface& surface) {
    // The deletes below act on the current context, so this one has to be current first.
    MakeCurrent();
    SurfaceEntry* entry = FindSurface(surface.window);
    if (!entry) return;
    DeleteSurfaceBuffers(entry->buffers);
    surfaces_.erase(surface.window.get());
}

uint32_t GLContext::GetSurfaceFramebuffer(const Surface& surface) {
    SurfaceEntry* entry = FindSurface(surface.window);
    return entry ? entry->buffers.framebuffer : kNoFramebuffer;
}

// Returns null for a null, unknown or expired window. Because an expired entry is deleted on the
// spot, even a plain lookup can issue GL calls and needs the context current. The pointer is valid
// only until the entry is erased.
GLContext::SurfaceEntry* GLContext::FindSurface(
    const std::shared_ptr<platform::OffscreenView>& window) {
    if (!window) return nullptr;
    auto entry = surfaces_.find(window.get());
    if (entry == surfaces_.end()) return nullptr;
    // Two live views never share an address, so a live entry is this view's; an expired one was
    // left by a view that went away without DestroySurface.
    if (entry->second.window.expired()) {
        DeleteSurfaceBuffers(entry->second.buffers);
        surfaces_.erase(entry);
        return nullptr;
    }
    return &entry->second;
}

// Created on first use and then kept. A failed creation leaves the member null, so the caller gets
// null and the next call tries again.
std::shared_ptr<platform::GLTextureCache> GLContext::GetTextureCache() {
    if (!textureCache_) {
        const int32_t status = platform::GLTextureCache::Create(context_, &textureCache_);
        if (status != platform::kMediaOk) {
            RHI_LOG(kGlContextLogFile, kLogWarning, "Error at GLTextureCacheCreate %d",
                    int(status));
            textureCache_.reset();
        }
    }
    return textureCache_;
}

}  // namespace tolm
