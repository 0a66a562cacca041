#pragma once
// The one door through which the render hardware interface calls OpenGL ES. Every GL call of the
// RHI is written TOLM_GL(glName, arguments...): it tells the calling thread's call observer, when
// one is installed, the function's name, then makes the call. Tests install an observer to count
// the GL calls of an operation; without one the cost is a thread-local load per call.
//
// Thread contract: the observer is per thread, like the GL context it watches.

#include <GLES3/gl3.h>
// After the core header, which it builds on.
#include <GLES2/gl2ext.h>

namespace tolm::gl {

using CallObserver = void (*)(void* user, const char* function);

// Installs (or with null removes) the calling thread's observer.
void SetCallObserver(CallObserver observer, void* user);

namespace detail {
struct ObserverSlot {
    CallObserver observer = nullptr;
    void* user = nullptr;
};
extern thread_local ObserverSlot tObserver;
inline void NoteCall(const char* function) {
    if (tObserver.observer) tObserver.observer(tObserver.user, function);
}
}  // namespace detail

// The text of a GL error or enum value as the renderer log names it ("<GLenum?>" when unknown).
const char* GLEnumName(GLenum value);

// Clears GL's error flags, so that the next glGetError speaks of the calls made after this one.
void DrainErrors();

}  // namespace tolm::gl

#define TOLM_GL(function, ...) (::tolm::gl::detail::NoteCall(#function), ::function(__VA_ARGS__))
