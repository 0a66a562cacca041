// The GL call shim of the tests. Each OpenGL ES 3.0 entry point is defined here, in the test
// build, so that every GL call of a test executable (the RHI's, the platform stand-ins', the
// test's own) lands here first: it is noted for the calling thread's GLCallRecorder, then made by
// the GL library's own entry point. Definitions in the executable take precedence over the shared
// GL library at link time; the library's functions are looked up by name on first use.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm::testing {
namespace {

thread_local GLCallRecorder* tRecorder = nullptr;

void NoteCall(const char* function) {
    if (tRecorder) tRecorder->Note(function);
}

// The GL library's own entry point. The library handle lives as long as the process: GL calls may
// come from static destructors.
void* RealEntryPoint(const char* function) {
    static void* const library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, function) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "GL shim: %s not found in libGLESv2.so.2 (%s)\n", function,
                     library ? "no such symbol" : dlerror());
        std::abort();
    }
    return entry;
}

}  // namespace

GLCallRecorder::GLCallRecorder() : previous_(tRecorder) {
    tRecorder = this;
}

GLCallRecorder::~GLCallRecorder() {
    tRecorder = previous_;
}

}  // namespace tolm::testing

#define ZANFO_GL_SHIM(Return, Name, Params, Args)                               \
    extern "C" Return GL_APIENTRY Name Params {                                 \
        ::tolm::testing::NoteCall(#Name);                                       \
        using Function = Return(GL_APIENTRY*) Params;                           \
        static const Function real =                                            \
            reinterpret_cast<Function>(::tolm::testing::RealEntryPoint(#Name)); \
        return real Args;                                                       \
    }

#include "GLShimFunctions.inc"

#undef ZANFO_GL_SHIM
