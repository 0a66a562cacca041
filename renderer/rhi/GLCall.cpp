/*
 * Turns GL error and enum values into text for logs and clears pending errors.
 */
#include "renderer/rhi/GLCall.h"

namespace tolm::gl {

// Returns string literals, so the caller never frees them. Values not listed, such as 1283, give
// the default text.
const char* GLEnumName(GLenum value) {
    switch (value) {
        case 1280:
            return "GL_INVALID_ENUM";
        case 1281:
            return "GL_INVALID_VALUE";
        case 1282:
            return "GL_INVALID_OPERATION";
        case 1285:
            return "GL_OUT_OF_MEMORY";
        case 1286:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case 5890:
            return "GL_TEXTURE";
        case 36054:
            return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
        case 36055:
            return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
        case 36061:
            return "GL_FRAMEBUFFER_UNSUPPORTED";
        case 36161:
            return "GL_RENDERBUFFER";
        default:
            return "<GLenum?>";
    }
}

void DrainErrors() {
    // GL can hold several error flags, and each glGetError returns and clears just one, so it is
    // called until none is left.
    while (TOLM_GL(glGetError) != GL_NO_ERROR) {
    }
}

}  // namespace tolm::gl
