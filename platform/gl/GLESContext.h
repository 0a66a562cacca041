#pragma once
// GLESContext: an OpenGL ES rendering context over EGL on Mesa, headless. The process opens one
// EGL display on the surfaceless platform; contexts made current there need no surface. Where
// that display or configuration-less contexts are missing (or when SetForcePbuffer is on), each
// context gets a 1x1 pbuffer surface instead. Contexts created with a share group share textures,
// buffers, programs and renderbuffers with every other context of that group.
//
// A context asked for API 3 exists only when OpenGL ES 3 is available; callers fall back to API 2
// themselves. API() answers the API the context was asked for (Mesa may run an API 2 context on a
// newer implementation; GL code must not assume more than the asked API).
//
// Thread contract: a context is current on at most one thread at a time; Current() and
// SetCurrent() act on the calling thread. The thread's current context is kept alive (a strong
// reference) until another one is made current or the thread ends. All GL work of a
// context happens on the thread where it is current. The process-wide settings are read when a
// context is created and are meant for start-up and tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/Mutex.h"

namespace platform {

class GLESContext;
class OffscreenView;

// The identity of a group of contexts that share GL objects. Held by its contexts; keeps no
// context alive. Also remembers which renderbuffers hold the storage of which offscreen views.
class GLSharegroup {
  public:
    GLSharegroup() = default;
    GLSharegroup(const GLSharegroup&) = delete;
    GLSharegroup& operator=(const GLSharegroup&) = delete;

    // The view whose drawable storage the renderbuffer `name` holds, or null.
    std::shared_ptr<OffscreenView> DrawableOf(uint32_t renderbuffer) const;

  private:
    friend class GLESContext;
    void AddMember(const std::shared_ptr<GLESContext>& context);
    void* AnyLiveNativeContext() const;  // an EGL context of a live member, or null
    void SetDrawable(uint32_t renderbuffer, const std::shared_ptr<OffscreenView>& view);

    mutable platform::Mutex mutex_;
    std::vector<std::weak_ptr<GLESContext>> members_ GUARDED_BY(mutex_);
    std::vector<std::pair<uint32_t, std::weak_ptr<OffscreenView>>> drawables_ GUARDED_BY(mutex_);
};

class GLESContext : public std::enable_shared_from_this<GLESContext> {
  public:
    // A new context of the given API (2 or 3) in a new share group, or in `sharegroup`. Null when
    // the API is not available or EGL refuses.
    static std::shared_ptr<GLESContext> Create(int api);
    static std::shared_ptr<GLESContext> Create(int api,
                                               const std::shared_ptr<GLSharegroup>& sharegroup);

    // The calling thread's current context, or null.
    static std::shared_ptr<GLESContext> Current();
    // Makes `context` current on the calling thread (null: none). False when EGL refuses, for
    // example because the context is current on another thread; the previous context then stays.
    static bool SetCurrent(const std::shared_ptr<GLESContext>& context);

    // Process-wide settings for contexts created afterwards. The highest API offered (2 or 3;
    // default 3) lets tests run the API 2 fallback. Forcing pbuffers exercises the fallback of
    // displays without surfaceless contexts.
    static void SetHighestAvailableAPI(int api);
    static void SetForcePbuffer(bool force);

    // Texts describing the display, for logs: "surfaceless" or "pbuffer", and EGL's version.
    static std::string DisplayDescription();

    ~GLESContext();
    GLESContext(const GLESContext&) = delete;
    GLESContext& operator=(const GLESContext&) = delete;

    int API() const { return api_; }
    const std::shared_ptr<GLSharegroup>& Sharegroup() const { return sharegroup_; }
    bool UsesPbuffer() const { return surface_ != nullptr; }
    // True when `other` is this context or a member of its share group.
    bool SharesWith(const GLESContext& other) const { return sharegroup_ == other.sharegroup_; }

    // Drawable storage. Both need this context current and a renderbuffer bound to `target`
    // (GL_RENDERBUFFER). Storage: allocates the bound renderbuffer at the view's pixel size as
    // RGBA8 and remembers it as the view's drawable. Present: copies the bound renderbuffer into
    // the view as its last presented frame. False when nothing is bound, the renderbuffer is not a
    // view's drawable, the view is gone or has no pixels, or GL fails.
    bool RenderbufferStorageFromDrawable(uint32_t target,
                                         const std::shared_ptr<OffscreenView>& drawable);
    bool PresentRenderbuffer(uint32_t target);

  private:
    GLESContext() = default;
    friend class GLSharegroup;

    int api_ = 0;
    void* context_ = nullptr;  // EGLContext
    void* surface_ = nullptr;  // EGLSurface of the pbuffer fallback, else null
    std::shared_ptr<GLSharegroup> sharegroup_;
};

}  // namespace platform
