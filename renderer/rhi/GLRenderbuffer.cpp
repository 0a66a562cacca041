/*
 * Allocates and frees renderbuffer storage whose format comes from a virtual method, so the
 * depth-stencil kind shares the creation code.
 */
#include "renderer/rhi/GLRenderbuffer.h"

#include "renderer/rhi/GLCall.h"

namespace tolm {

GLRenderbuffer::~GLRenderbuffer() {
    DeleteName();
}

void GLRenderbuffer::DeleteName() {
    // GL counts a generated name as a renderbuffer once it has been bound, which Create does.
    if (name_ != 0 && TOLM_GL(glIsRenderbuffer, name_)) TOLM_GL(glDeleteRenderbuffers, 1, &name_);
    name_ = 0;
}

uint32_t GLRenderbuffer::GetAttachmentTarget() const {
    return GL_RENDERBUFFER;
}

uint32_t GLRenderbuffer::StorageFormat() const {
    return GL_RGBA8;
}

uint32_t GLDepthStencilRenderbuffer::StorageFormat() const {
    return GL_DEPTH24_STENCIL8;
}

bool GLRenderbuffer::Create(uint32_t width, uint32_t height) {
    // Creating again drops the old storage, so a framebuffer that used it must attach the
    // renderbuffer anew.
    DeleteName();
    GLint previous = 0;
    TOLM_GL(glGetIntegerv, GL_RENDERBUFFER_BINDING, &previous);
    TOLM_GL(glGenRenderbuffers, 1, &name_);
    TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, name_);
    TOLM_GL(glRenderbufferStorage, GL_RENDERBUFFER, StorageFormat(), GLsizei(width),
            GLsizei(height));
    TOLM_GL(glBindRenderbuffer, GL_RENDERBUFFER, GLuint(previous));
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace tolm
