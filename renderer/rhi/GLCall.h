#pragma once
// The one door through which the render hardware interface calls OpenGL ES: every GL call of the
// RHI is written TOLM_GL(glName, arguments...). Raw GL names stay inside renderer/rhi and the GL
// stand-ins of platform/. Tests count the calls that reach the driver through the GL call shim of
// their build (renderer/rhi/tests/support).
//
// Thread contract: GL calls need the thread's current context.

#include <GLES3/gl3.h>
// After the core header, which it builds on.
#include <GLES2/gl2ext.h>

namespace tolm {
class GLDevice;
}  // namespace tolm

namespace tolm::gl {

// The device of this thread whose context waits for the first GL need (GLDevice::DeferSetUp), or
// null. Every call through TOLM_GL completes that set-up first.
extern thread_local const GLDevice* tDeferredDevice;
void CompleteDeferredSetUp();
inline void EnsureContext() {
    if (tDeferredDevice) CompleteDeferredSetUp();
}

// The text of a GL error or enum value as the renderer log names it ("<GLenum?>" when unknown).
const char* GLEnumName(GLenum value);

// Clears GL's error flags, so that the next glGetError speaks of the calls made after this one.
void DrainErrors();

}  // namespace tolm::gl

#define TOLM_GL(function, ...) (::tolm::gl::EnsureContext(), ::function(__VA_ARGS__))
