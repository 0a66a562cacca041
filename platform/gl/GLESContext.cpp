/*
 * Creates OpenGL ES contexts on one process-wide EGL display, tracks which one is current on each
 * thread, and copies rendered renderbuffers into offscreen views. Creation checks what the display
 * supports, picks the surfaceless or the pbuffer route, and shares objects with a live member of
 * the share group. Drawing to a view takes three steps in order: SetCurrent,
 * RenderbufferStorageFromDrawable to size the renderbuffer and register its view, then
 * PresentRenderbuffer. Registrations live in the group under its mutex, so one context can present
 * a renderbuffer registered through another.
 */
#include "platform/gl/GLESContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/MutexLock.h"
#include "platform/gl/OffscreenView.h"

namespace platform {
namespace {

std::atomic<int> gHighestApi{3};
std::atomic<bool> gForcePbuffer{false};

// Written by SetCurrent alone, and only after EGL has accepted the change. The drawable methods
// compare it with `this` to refuse work on a context that is not current here.
thread_local std::shared_ptr<GLESContext> tCurrent;

// Matches whole space-separated words, because one extension name can be the start of another.
// With token "AB" and list "ABC AB", the hit at 0 fails since 'C' follows it; the search resumes
// at 2 and the hit at 4 passes. A null list, which eglQueryString returns on failure, holds no
// token.
bool HasToken(const char* list, const char* token) {
    if (!list) return false;
    const size_t n = std::strlen(token);
    for (const char* p = list; (p = std::strstr(p, token)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// The process's one EGL display, opened on first use and kept to the end of the process (Mesa's
// own exit handlers tear it down).
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;  // contexts may be current without a surface
    bool noConfig = false;     // contexts may be made without a configuration
    EGLint major = 0;
    EGLint minor = 0;
    bool platformSurfaceless = false;

    static const Display& Get() {
        // A function-local static is initialised once even when several threads arrive together,
        // so Open never runs twice.
        static const Display instance = Open();
        return instance;
    }

    static Display Open() {
        Display d;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (HasToken(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            d.display =
                eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                      reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
            if (d.display != EGL_NO_DISPLAY && eglInitialize(d.display, &d.major, &d.minor)) {
                d.platformSurfaceless = true;
            } else {
                // Resetting the handle after a failed eglInitialize sends control into the
                // default-display fallback below.
                d.display = EGL_NO_DISPLAY;
            }
        }
        if (d.display == EGL_NO_DISPLAY) {
            d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &d.major, &d.minor)) {
                d.display = EGL_NO_DISPLAY;
                // The capability flags are still false here; callers recognise the failure by
                // EGL_NO_DISPLAY.
                return d;
            }
        }
        const char* extensions = eglQueryString(d.display, EGL_EXTENSIONS);
        d.surfaceless = HasToken(extensions, "EGL_KHR_surfaceless_context");
        d.noConfig = HasToken(extensions, "EGL_KHR_no_config_context") ||
                     HasToken(extensions, "EGL_MESA_configless_context");
        return d;
    }
};

EGLConfig ChoosePbufferConfig(const Display& d, int api) {
    const EGLint renderable = api >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 renderable,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with zero matches, so the count is tested as well as the result.
    if (!eglChooseConfig(d.display, attributes, &config, 1, &count) || count < 1) return nullptr;
    return config;
}

}  // namespace

std::shared_ptr<OffscreenView> GLSharegroup::DrawableOf(uint32_t renderbuffer) const {
    // SetDrawable keeps at most one entry per name, so the first match is the only one. The lock()
    // yields null once the view is gone.
    platform::MutexLock lock(mutex_);
    for (const auto& [name, view] : drawables_) {
        if (name == renderbuffer) return view.lock();
    }
    return nullptr;
}

void GLSharegroup::AddMember(const std::shared_ptr<GLESContext>& context) {
    platform::MutexLock lock(mutex_);
    std::erase_if(members_, [](const std::weak_ptr<GLESContext>& m) { return m.expired(); });
    members_.push_back(context);
}

void* GLSharegroup::AnyLiveNativeContext() const {
    platform::MutexLock lock(mutex_);
    for (const auto& member : members_) {
        if (auto context = member.lock()) return context->context_;
    }
    return nullptr;
}

void GLSharegroup::SetDrawable(uint32_t renderbuffer, const std::shared_ptr<OffscreenView>& view) {
    platform::MutexLock lock(mutex_);
    // Drops the old entry for this name, so new storage replaces the earlier view, and also clears
    // entries of dead views so the list does not keep growing.
    std::erase_if(drawables_, [renderbuffer](const auto& entry) {
        return entry.first == renderbuffer || entry.second.expired();
    });
    drawables_.emplace_back(renderbuffer, view);
}

std::shared_ptr<GLESContext> GLESContext::Create(int api) {
    return Create(api, std::make_shared<GLSharegroup>());
}

std::shared_ptr<GLESContext> GLESContext::Create(int api,
                                                 const std::shared_ptr<GLSharegroup>& sharegroup) {
    if ((api != 2 && api != 3) || api > gHighestApi.load()) return nullptr;
    const Display& d = Display::Get();
    if (d.display == EGL_NO_DISPLAY) return nullptr;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return nullptr;

    // Going without a surface takes both extensions: a display with surfaceless contexts but no
    // configuration-less ones still gets a pbuffer, since no configuration is chosen on the other
    // route.
    const bool pbuffer = gForcePbuffer.load() || !d.surfaceless || !d.noConfig;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (pbuffer) {
        config = ChoosePbufferConfig(d, api);
        if (!config) return nullptr;
    }
    std::shared_ptr<GLSharegroup> group =
        sharegroup ? sharegroup : std::make_shared<GLSharegroup>();
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, api, EGL_NONE};
    // EGL takes one context to share with, and sharing extends to everything that context already
    // shares, so any live member will do. The first context of a group finds none and passes
    // EGL_NO_CONTEXT.
    auto shareWith = static_cast<EGLContext>(group->AnyLiveNativeContext());
    EGLContext native =
        eglCreateContext(d.display, config, shareWith ? shareWith : EGL_NO_CONTEXT, attributes);
    if (native == EGL_NO_CONTEXT) return nullptr;

    std::shared_ptr<GLESContext> context(new GLESContext());
    context->api_ = api;
    // Stored before the pbuffer is attempted, so that the early return below releases the native
    // context through the destructor.
    context->context_ = native;
    context->sharegroup_ = group;
    if (pbuffer) {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(d.display, config, surfaceAttributes);
        if (surface == EGL_NO_SURFACE) return nullptr;  // the destructor frees the context
        context->surface_ = surface;
    }
    // Joining comes last, so a context whose surface failed never becomes a member.
    group->AddMember(context);
    return context;
}

GLESContext::~GLESContext() {
    const Display& d = Display::Get();
    // The thread's strong reference normally goes after EGL has switched away. At thread end it
    // can be the last one while the context is still current, so the context is released first;
    // EGL would otherwise defer destroying it.
    if (context_ && eglGetCurrentContext() == static_cast<EGLContext>(context_)) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface_) eglDestroySurface(d.display, static_cast<EGLSurface>(surface_));
    if (context_) eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

std::shared_ptr<GLESContext> GLESContext::Current() {
    return tCurrent;
}

bool GLESContext::SetCurrent(const std::shared_ptr<GLESContext>& context) {
    const Display& d = Display::Get();
    // Without a display, nothing can be current, so asking for no context succeeds and asking for
    // one fails.
    if (d.display == EGL_NO_DISPLAY) return !context;
    if (!context) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent.reset();
        return true;
    }
    auto surface = context->surface_ ? static_cast<EGLSurface>(context->surface_) : EGL_NO_SURFACE;
    // tCurrent changes only after EGL agrees, so a refusal leaves both on the previous context. On
    // success the old context's reference is dropped when it is no longer current in EGL.
    if (!eglMakeCurrent(d.display, surface, surface, static_cast<EGLContext>(context->context_))) {
        return false;
    }
    tCurrent = context;
    return true;
}

void GLESContext::SetHighestAvailableAPI(int api) {
    // Clamps to the two supported values: 5 becomes 3, and 0 becomes 2.
    gHighestApi.store(api >= 3 ? 3 : 2);
}

void GLESContext::SetForcePbuffer(bool force) {
    gForcePbuffer.store(force);
}

std::string GLESContext::DisplayDescription() {
    const Display& d = Display::Get();
    if (d.display == EGL_NO_DISPLAY) return "no display";
    std::string text = d.platformSurfaceless ? "surfaceless platform" : "default platform";
    text += ", EGL " + std::to_string(d.major) + "." + std::to_string(d.minor);
    // Uses the same condition as Create, so the text names the route a context created now would
    // take.
    text += (d.surfaceless && d.noConfig && !gForcePbuffer.load()) ? ", no surface" : ", pbuffer";
    return text;
}

bool GLESContext::RenderbufferStorageFromDrawable(uint32_t target,
                                                  const std::shared_ptr<OffscreenView>& drawable) {
    if (!drawable || tCurrent.get() != this || target != GL_RENDERBUFFER) return false;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    const int32_t width = drawable->PixelWidth();
    const int32_t height = drawable->PixelHeight();
    if (bound == 0 || width <= 0 || height <= 0) return false;
    // Clears errors left by earlier calls; the check after glRenderbufferStorage would otherwise
    // blame this allocation for them.
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    if (glGetError() != GL_NO_ERROR) return false;
    // Registered only after the allocation succeeded, so a failure leaves the group's earlier
    // entry in place.
    sharegroup_->SetDrawable(static_cast<uint32_t>(bound), drawable);
    return true;
}

bool GLESContext::PresentRenderbuffer(uint32_t target) {
    if (tCurrent.get() != this || target != GL_RENDERBUFFER) return false;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    if (bound == 0) return false;
    // The strong reference keeps the view alive until Present has run, even if its owner drops it
    // meanwhile.
    std::shared_ptr<OffscreenView> view = sharegroup_->DrawableOf(static_cast<uint32_t>(bound));
    if (!view) return false;
    GLint width = 0;
    GLint height = 0;
    // The size is asked of the renderbuffer rather than the view, so the copy fits the allocated
    // storage even if the view has since changed size.
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    if (width <= 0 || height <= 0) return false;

    // Read through a framebuffer of our own, leaving every binding and pack setting as found.
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    GLint packBuffer = 0;
    GLint packAlignment = 4;
    GLint packRowLength = 0;
    // Draw and read bindings are saved separately because binding GL_FRAMEBUFFER below replaces
    // both, and the caller may have had two different ones.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, bound);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    std::vector<uint8_t> pixels;
    if (complete) {
        pixels.resize(size_t(width) * size_t(height) * 4);
        // With a pack buffer bound, glReadPixels would take the pointer as an offset into that
        // buffer instead of writing to `pixels`.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    }
    // Restored before the delete, since deleting a bound framebuffer resets its binding to 0.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    glDeleteFramebuffers(1, &framebuffer);
    if (!complete) return false;

    // GL rows run bottom-up; the view keeps the top row first.
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint8_t> flipped(pixels.size());
    // With width 2 and height 3, rowBytes is 8: y = 0 copies from offset 16, the last GL row, and
    // y = 2 copies from offset 0.
    for (size_t y = 0; y < size_t(height); ++y) {
        std::memcpy(flipped.data() + y * rowBytes,
                    pixels.data() + (size_t(height) - 1 - y) * rowBytes, rowBytes);
    }
    view->Present(size_t(width), size_t(height), std::move(flipped));
    return true;
}

}  // namespace platform
