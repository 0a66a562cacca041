/*
 * Keeps the attachments a framebuffer should have and brings GL in line with them on demand. The
 * setters store a reference and set a bit in pending_; ApplyAttachments turns each set bit into
 * one attach call and clears it. The size queries read the stored colour attachment, so they
 * answer before anything has been attached in GL.
 */
#include "renderer/rhi/GLFramebuffer.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlFramebufferLogFile = "gl_framebuffer";
}  // namespace

GLFramebuffer::~GLFramebuffer() {
    // The sentinel marks an object that never got a name, and a name wrapped without ownership is
    // left to its owner.
    if (owns_ && name_ != 0xFFFFFFFFu) TOLM_GL(glDeleteFramebuffers, 1, &name_);
}

bool GLFramebuffer::Create() {
    TOLM_GL(glGenFramebuffers, 1, &name_);
    owns_ = true;
    return true;
}

bool GLFramebuffer::Wrap(uint32_t name, bool owns) {
    name_ = name;
    owns_ = owns;
    return true;
}

void GLFramebuffer::SetColorAttachment(const Ref<FramebufferAttachment>& attachment) {
    color_ = attachment;
    pending_ |= kPendingColor;
}

void GLFramebuffer::SetDepthStencil(const Ref<GLRenderbuffer>& renderbuffer) {
    depthStencil_ = renderbuffer;
    pending_ |= kPendingDepthStencil;
}

uint32_t GLFramebuffer::GetTargetWidth() const {
    return color_ ? color_->GetAttachmentWidth() : targetWidth_;
}

uint32_t GLFramebuffer::GetTargetHeight() const {
    return color_ ? color_->GetAttachmentHeight() : targetHeight_;
}

void GLFramebuffer::ApplyAttachments() {
    if (pending_ & kPendingColor) {
        if (!color_) {
            RHI_ASSERT_LOG(kGlFramebufferLogFile, "NO mColorAttach!!!");
            return;
        }
        if (color_->GetKind() == kAttachmentTexture) {
            // Attaches mip level 0.
            TOLM_GL(glFramebufferTexture2D, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                    color_->GetAttachmentTarget(), color_->GetAttachmentName(), 0);
        } else {
            TOLM_GL(glFramebufferRenderbuffer, GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                    GL_RENDERBUFFER, color_->GetAttachmentName());
        }
        pending_ &= uint8_t(~kPendingColor);
    }
    if (pending_ & kPendingDepthStencil) {
        // A null renderbuffer passes name 0, which detaches whatever depth-stencil GL had. With
        // both changes pending, pending_ goes from 3 to 2 after the colour step and to 0 here.
        TOLM_GL(glFramebufferRenderbuffer, GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                GL_RENDERBUFFER, depthStencil_ ? depthStencil_->GetName() : 0);
        pending_ &= uint8_t(~kPendingDepthStencil);
    }
}

}  // namespace tolm
