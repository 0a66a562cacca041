/*
 * Ties an application's view to a framebuffer that the GL context makes for it, and follows the
 * view as it is replaced, resized or dropped. SetWindow swaps surfaces; for a frame, LockWindow
 * yields the view, PrepareSurface checks or remakes its surface, and MarkSurfaceDrawn records the
 * size for the next comparison. The context may hold a newer surface for the same view, so
 * framebuffer names are compared before a replaced or released one is destroyed. Pushing and
 * popping must pair up around the drawing, with framebuffer_ unchanged in between.
 */
#include "renderer/nodes/CommonDisplayNode.h"

#include <algorithm>

#include "platform/gl/OffscreenView.h"
#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

CommonDisplayNode::CommonDisplayNode(uint32_t id, const SurfaceLog& log)
    : RenderNode(id), log_(log) {}

CommonDisplayNode::~CommonDisplayNode() {
    // In a destructor virtual calls resolve to this class, so a PopFramebuffer reached from here
    // is the one below and not a subclass's override.
    ReleaseWindowSurface();
}

void CommonDisplayNode::ReleaseWindowSurface() {
    std::shared_ptr<platform::OffscreenView> window = window_.lock();
    if (!window) return;
    const Surface surface{window};
    GLContext* context = BoundContext();
    // The match needs framebuffer_, so the surface is dealt with before the framebuffer is
    // dropped.
    if (context && FramebufferMatches(surface)) context->DestroySurface(surface);
    DropFramebuffer();
}

void CommonDisplayNode::SetWindow(const std::shared_ptr<platform::OffscreenView>& window) {
    TOLM_LOG_AS(log_.unit, kLogDebug)("set SetWindow");
    GLContext* context = BoundContext();
    if (!context) {
        TOLM_LOG_AS(log_.unit, kLogWarning)
        ("SetWindow: node id %u has no render context; the surface waits for a frame", GetId());
        // With framebuffer_ dropped here, FramebufferMatches is false on the first frame that has
        // a context, and PrepareSurface then makes the surface.
        window_ = window;
        hasWindow_ = window != nullptr;
        DropFramebuffer();
        OnSurfaceChanged(false);
        return;
    }
    if (!window) context->MakeCurrent();
    // An expired window and no window both lock to null; hasWindow_ tells them apart. Passing null
    // after the view died therefore still counts as a change and clears the old state.
    std::shared_ptr<platform::OffscreenView> stored = window_.lock();
    // A window that went away never equals a new one, even at the same address.
    const bool same = window ? (stored == window) : !hasWindow_;
    if (!same) {
        // A surface another node has made for the view since is that node's to release.
        if (stored && FramebufferMatches(Surface{stored})) context->DestroySurface(Surface{stored});
        DropFramebuffer();
        context->MakeCurrent();
        window_ = window;
        hasWindow_ = window != nullptr;
        if (window) context->CreateSurface(window);
        AttachSurface(Surface{window});
        OnSurfaceChanged(false);
    }
    TOLM_LOG_AS(log_.unit, kLogDebug)("set SetWindow finish");
}

std::shared_ptr<platform::OffscreenView> CommonDisplayNode::LockWindow(bool* lost) {
    std::shared_ptr<platform::OffscreenView> window = window_.lock();
    *lost = hasWindow_ && !window;
    if (*lost) {
        TOLM_LOG_AS(log_.unit, kLogError)
        ("%s id %u: the window went away; frame skipped", GetName().c_str(), GetId());
        // Forgetting the window makes the loss a one-time report: on the next frame *lost is false
        // and the null window goes the way of a node that has none.
        hasWindow_ = false;
        window_.reset();
        DropFramebuffer();
        lastWidth_ = 0;
        lastHeight_ = 0;
    }
    return window;
}

// Must succeed before the frame is drawn. A null window ends in false on either branch, with only
// the logged wording differing.
bool CommonDisplayNode::PrepareSurface(const std::shared_ptr<platform::OffscreenView>& window) {
    GLContext* context = BoundContext();
    if (!context) {
        TOLM_LOG_AS(log_.unit, kLogError)
        ("%s id %u: no render context", GetName().c_str(), GetId());
        return false;
    }
    const Surface surface{window};
    if (window) {
        context->UpdateSurface(surface);
        // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295 and
        // pass the empty-view check.
        surfaceWidth_ = uint32_t(std::max(window->PixelWidth(), 0));
        surfaceHeight_ = uint32_t(std::max(window->PixelHeight(), 0));
    } else if (log_.nullWindowIsEmptyView) {
        context->MakeCurrent();
        surfaceWidth_ = 0;
        surfaceHeight_ = 0;
    } else {
        TOLM_LOG_AS(log_.unit, kLogError)("%s id %u: no window", GetName().c_str(), GetId());
        return false;
    }
    if (surfaceWidth_ == 0 || surfaceHeight_ == 0) {
        TOLM_LOG_AS(log_.unit, kLogError)
        ("context get size(%d, %d)", int(surfaceWidth_), int(surfaceHeight_));
        return false;
    }
    // A framebuffer the context no longer holds for this surface counts as missing.
    const bool missing = !FramebufferMatches(surface);
    // Until a size has been marked as drawn, just a missing framebuffer forces a rebuild, so a
    // surface freshly made by SetWindow is kept. Later a size change does too: last 1280 by 720
    // and now 720 by 1280 rebuilds.
    const bool rebuild =
        (lastWidth_ == 0 && lastHeight_ == 0)
            ? missing
            : (lastWidth_ != surfaceWidth_ || lastHeight_ != surfaceHeight_ || missing);
    if (!rebuild) return true;
    if (missing) TOLM_LOG_AS(log_.unit, kLogWarning)("%s", log_.missingFramebuffer);

    // The hook runs before the old framebuffer and surface are let go, with the newly read size
    // already in surfaceWidth_ and surfaceHeight_.
    OnSurfaceChanged(true);
    DropFramebuffer();
    context->DestroySurface(surface);
    context->CreateSurface(window);
    context->UpdateSurface(surface);
    // The size is read again from the view after the surface was remade. The window cannot be null
    // here, as a null one has already returned false above.
    surfaceWidth_ = uint32_t(std::max(window->PixelWidth(), 0));
    surfaceHeight_ = uint32_t(std::max(window->PixelHeight(), 0));
    AttachSurface(surface);
    if (!framebuffer_) {
        TOLM_LOG_AS(log_.unit, kLogError)("FBO is null! Can not push FBO");
        return false;
    }
    return true;
}

void CommonDisplayNode::MarkSurfaceDrawn() {
    lastWidth_ = surfaceWidth_;
    lastHeight_ = surfaceHeight_;
}

void CommonDisplayNode::AttachSurface(const Surface& surface) {
    GLContext* context = BoundContext();
    const uint32_t name =
        context ? context->GetSurfaceFramebuffer(surface) : GLContext::kNoFramebuffer;
    if (name == GLContext::kNoFramebuffer) {
        DropFramebuffer();
        return;
    }
    // The context owns the surface's framebuffer and renderbuffer; the node only binds them.
    Ref<GLFramebuffer> framebuffer = MakeRef<GLFramebuffer>(BoundEngine());
    framebuffer->Wrap(name, false);
    // Dropping first pops a framebuffer that is still pushed; PopFramebuffer passes framebuffer_,
    // which must still be the object that was pushed.
    DropFramebuffer();
    framebuffer_ = std::move(framebuffer);
}

void CommonDisplayNode::PushFramebuffer() {
    GLDevice* device = BoundDevice();
    // pushed_ allows one push at a time, so a repeated call does not stack the framebuffer twice
    // and a single pop restores the previous binding.
    if (!framebuffer_ || !device || pushed_) return;
    device->GetStateManager().PushFramebuffer(framebuffer_.get());
    pushed_ = true;
}

void CommonDisplayNode::PopFramebuffer() {
    GLDevice* device = BoundDevice();
    if (!pushed_ || !device) return;
    device->GetStateManager().PopFramebuffer(framebuffer_.get());
    pushed_ = false;
}

GLContext* CommonDisplayNode::BoundContext() const {
    GLDevice* device = BoundDevice();
    return device ? device->GetContext().get() : nullptr;
}

bool CommonDisplayNode::FramebufferMatches(const Surface& surface) const {
    GLContext* context = BoundContext();
    if (!framebuffer_ || !context) return false;
    return framebuffer_->GetName() == context->GetSurfaceFramebuffer(surface);
}

void CommonDisplayNode::DropFramebuffer() {
    // Never drop a framebuffer that is still on the state manager's stack.
    if (pushed_) PopFramebuffer();
    framebuffer_ = nullptr;
}

void CommonDisplayNode::DrawInputsToTargets() {
    const std::vector<Input>& inputs = GetInputs();
    // Runs from the last input to the first and checks the index again each time, because drawing
    // an input may shorten the list. If three inputs shrink to one after the first draw, index 1
    // is skipped and index 0 is still drawn.
    for (size_t i = inputs.size(); i-- > 0;) {
        if (i >= GetInputs().size()) continue;
        const Input input = GetInputs()[i];  // keeps the target referenced during the draw
        if (!input.node) continue;
        if (!input.target) {
            TOLM_LOG(kLogError)("Display target invalid which in targetnode");
            continue;
        }
        DrawInput(input, false);
    }
}

Vec2 CommonDisplayNode::GetFrameSize() {
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty()) return Vec2(0, 0);
    auto* picture = ::tolm::RTTI_Cast<RenderNode>(inputs.front().node);
    // An input that is this very node would make the call recurse without end. A size with one
    // empty side, such as 640 by 0, is reported as (0, 0) too.
    if (!picture || picture == this) return Vec2(0, 0);
    const Vec2 size = picture->GetFrameSize();
    return size.x > 0 && size.y > 0 ? size : Vec2(0, 0);
}

Ref<Texture> CommonDisplayNode::FirstInputTexture() const {
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target) return nullptr;
    return inputs.front().target->GetTexture();
}

}  // namespace tolm
