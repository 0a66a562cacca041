/*
 * Redirects drawing into a texture by lending that texture to the one framebuffer the device
 * shares. Begin remembers the attachment it finds there and End puts it back, so nested pairs must
 * close in the reverse order of opening. Resize swaps the texture for another from the device and
 * drops the remembered attachment, so it belongs between pairs and not inside one.
 */
#include "renderer/rhi/GLRenderTarget.h"

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kGlRenderTargetLogFile = "gl_render_target";
}  // namespace

// Null is accepted: the target then has nothing to draw into, and the viewport keeps its last
// value.
void GLRenderTarget::SetTexture(const Ref<Texture>& texture) {
    texture_ = texture;
    if (texture_) {
        const TextureSize size = texture_->GetSize();
        viewport_ = Viewport{0, 0, size.width, size.height};
    }
}

void GLRenderTarget::Resize(uint32_t width, uint32_t height) {
    if (!texture_) return;
    const Ref<TextureDescriptor>& descriptor = texture_->GetDescriptor();
    if (!descriptor) return;
    // An invalid texture is replaced even when the size is unchanged.
    if (descriptor->width == width && descriptor->height == height && texture_->IsValid()) return;
    descriptor->width = width;
    descriptor->height = height;
    viewport_ = Viewport{0, 0, width, height};
    Ref<GLTexture2D> replacement = device_->AcquireTexture(descriptor, nullptr);
    const Ref<GLFramebuffer>& framebuffer = device_->GetFramebuffer();
    // End leaves the texture recorded on the shared framebuffer when there was no earlier
    // attachment to restore, so the old texture is taken off here before it is let go.
    if (framebuffer->GetColorAttachment().get() == texture_.get()) {
        framebuffer->SetColorAttachment(nullptr);
    }
    texture_ = replacement;
    savedAttachment_ = nullptr;
}

void GLRenderTarget::Begin() {
    begun_ = false;
    if (!texture_) {
        RHI_ASSERT_LOG(kGlRenderTargetLogFile, "NO GLRenderTarget Texture2d!!!");
        return;
    }
    const Ref<GLFramebuffer>& framebuffer = device_->GetFramebuffer();
    savedAttachment_ = framebuffer->GetColorAttachment();
    framebuffer->SetColorAttachment(texture_);
    GLStateManager& state = device_->GetStateManager();
    state.PushFramebuffer(framebuffer.get());
    // Applied after the push, because GL attaches to whichever framebuffer is bound.
    framebuffer->ApplyAttachments();
    state.PushViewport(GLViewportRect{viewport_.x, viewport_.y, int32_t(viewport_.width),
                                      int32_t(viewport_.height)},
                       false);
    if (clearOnEveryBegin_ || clearOnce_) {
        // Channels run from 0 to 255 and GL wants 0 to 1, so 51 becomes 0.2.
        TOLM_GL(glClearColor, clearColor_.r / 255.0f, clearColor_.g / 255.0f,
                clearColor_.b / 255.0f, clearColor_.a / 255.0f);
        TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
        clearOnce_ = false;
    }
    begun_ = true;
}

void GLRenderTarget::End() {
    if (!texture_) {
        RHI_ASSERT_LOG(kGlRenderTargetLogFile, "NO GLRenderTarget Texture2d!!!");
        return;
    }
    if (!begun_) return;  // a Begin that did nothing leaves nothing to undo
    begun_ = false;
    const Ref<GLFramebuffer>& framebuffer = device_->GetFramebuffer();
    if (savedAttachment_) {
        // Restored before the pop, while this framebuffer is still the bound one.
        framebuffer->SetColorAttachment(savedAttachment_);
        framebuffer->ApplyAttachments();
        savedAttachment_ = nullptr;
    }
    GLStateManager& state = device_->GetStateManager();
    state.PopFramebuffer(framebuffer.get());
    state.PopViewport(1);
}

}  // namespace tolm
