/*
 * Lends a depth-stencil renderbuffer to whichever framebuffer is bound and takes it back
 * afterwards. Begin resolves the target, remembers its old attachment and puts the buffer in its
 * place; End reverses this. Depth states are packed into 64-bit words on a stack, so End can
 * return to the state before the first push. The active flag gates pushing, popping and clearing.
 */
#include "renderer/rhi/DepthStencilRender.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {

constexpr const char* kDepthStencilLogFile = "depth_stencil_render";

// Asks GL itself, since code outside the state manager may have changed the binding.
uint32_t BoundFramebuffer() {
    GLint bound = 0;
    TOLM_GL(glGetIntegerv, GL_FRAMEBUFFER_BINDING, &bound);
    return uint32_t(bound);
}

}  // namespace

DepthStencilRender::DepthStencilRender(GLDevice* device)
    : device_(device), buffer_(MakeRef<GLDepthStencilRenderbuffer>(nullptr)) {}

// The requested size is stored as given and only the buffer's size is clamped: (-5, 10) stores -5
// and creates 0 by 10. An unchanged request returns early, so calling this every frame does not
// reallocate.
void DepthStencilRender::SetSize(int32_t width, int32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    buffer_->Create(uint32_t(width > 0 ? width : 0), uint32_t(height > 0 ? height : 0));
}

void DepthStencilRender::ResizeToCurrentTarget() {
    GLStateManager& state = device_->GetStateManager();
    GLFramebuffer* top = state.GetTopFramebuffer();
    if (top && top->GetTargetWidth() > 0 && top->GetTargetHeight() > 0) {
        SetSize(int32_t(top->GetTargetWidth()), int32_t(top->GetTargetHeight()));
        return;
    }
    const GLViewportRect viewport = state.GetViewport();
    SetSize(viewport.width, viewport.height);
}

// Prefers objects that already track the bound name, the top framebuffer and then the device's
// scratch one, so that their own attachment record stays in step with GL. Only an unknown name
// gets a wrapper.
Ref<GLFramebuffer> DepthStencilRender::BoundTarget() const {
    const uint32_t bound = BoundFramebuffer();
    GLFramebuffer* top = device_->GetStateManager().GetTopFramebuffer();
    if (top && top->GetName() == bound) return Ref<GLFramebuffer>(top);
    const Ref<GLFramebuffer>& scratch = device_->GetFramebuffer();
    if (scratch->GetName() == bound) return scratch;
    if (bound == 0) {
        RHI_LOG(kDepthStencilLogFile, kLogWarning,
                "depth pass on the default framebuffer: drawn with its own depth buffer");
        return nullptr;
    }
    GLint ownDepth = GL_NONE;
    TOLM_GL(glGetFramebufferAttachmentParameteriv, GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
            GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &ownDepth);
    if (ownDepth != GL_NONE) return nullptr;
    Ref<GLFramebuffer> wrapped = MakeRef<GLFramebuffer>(nullptr);
    wrapped->Wrap(bound, false);
    return wrapped;
}

void DepthStencilRender::Begin() {
    target_ = BoundTarget();
    // Without a target nothing is attached, but the pass still becomes active, so depth states and
    // clears work on the depth the framebuffer already has.
    if (target_) {
        previousDepthStencil_ = target_->GetDepthStencil();
        target_->SetDepthStencil(buffer_);
        target_->ApplyAttachments();
    }
    active_ = 1;
}

void DepthStencilRender::End() {
    if (target_) {
        // Drawing in between may have bound another framebuffer and left it bound.
        const uint32_t bound = BoundFramebuffer();
        if (bound != target_->GetName()) {
            TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, target_->GetName());
        }
        target_->SetDepthStencil(previousDepthStencil_);
        target_->ApplyAttachments();
        if (bound != target_->GetName()) TOLM_GL(glBindFramebuffer, GL_FRAMEBUFFER, bound);
    }
    previousDepthStencil_ = nullptr;
    target_ = nullptr;
    // Must come before active_ is cleared, because PopDepthState does nothing on an inactive
    // object.
    PopDepthState(true);
    active_ = 0;
}

void DepthStencilRender::PushDepthState(uint32_t function, uint8_t writeMask, uint8_t enable) {
    if (!active_) return;
    const GLboolean testEnabled = TOLM_GL(glIsEnabled, GL_DEPTH_TEST);
    GLboolean mask = GL_TRUE;
    TOLM_GL(glGetBooleanv, GL_DEPTH_WRITEMASK, &mask);
    GLint currentFunction = GL_LESS;
    TOLM_GL(glGetIntegerv, GL_DEPTH_FUNC, &currentFunction);
    // Packed in the layout ApplyState reads: GL_LESS (0x0201) with writes on and the test off
    // gives 0x0000020100000100.
    savedStates_.push_back((uint64_t(uint32_t(currentFunction)) << 32) | (uint64_t(mask) << 8) |
                           uint64_t(testEnabled));
    ApplyState((uint64_t(function) << 32) | (uint64_t(writeMask) << 8) | uint64_t(enable));
}

void DepthStencilRender::PopDepthState(bool all) {
    if (!active_ || savedStates_.empty()) return;
    uint64_t state = savedStates_.back();
    savedStates_.pop_back();
    // Keeps popping until the oldest state is in hand, and only that one is applied. With A, B and
    // C saved, a single pop restores C and `all` restores A.
    while (all && !savedStates_.empty()) {
        state = savedStates_.back();
        savedStates_.pop_back();
    }
    ApplyState(state);
}

void DepthStencilRender::ApplyState(uint64_t packed) {
    if (packed & 0xFF) {
        TOLM_GL(glEnable, GL_DEPTH_TEST);
    } else {
        TOLM_GL(glDisable, GL_DEPTH_TEST);
    }
    TOLM_GL(glDepthMask, ((packed >> 8) & 0xFF) ? GL_TRUE : GL_FALSE);
    TOLM_GL(glDepthFunc, GLenum(packed >> 32));
}

// glClear obeys the depth write mask, so a state with writes enabled has to be pushed first or the
// old depth stays.
void DepthStencilRender::ClearDepth(float value) {
    if (!active_) return;
    TOLM_GL(glClearDepthf, value);
    // The stencil half goes with it: a software rasteriser then fills whole words instead of
    // masking each one to keep the stencil.
    TOLM_GL(glClearStencil, 0);
    TOLM_GL(glClear, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

}  // namespace tolm
