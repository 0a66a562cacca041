#include "renderer/nodes/DisplayNode.h"

#include <algorithm>

#include "platform/gl/OffscreenView.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/ScreenCapture.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {
constexpr const char* kLogFile = "display_node";
}  // namespace

DisplayNode::DisplayNode(uint32_t id)
    : CommonDisplayNode(id), program_(effect::PlainProgram(effect::CopyFragmentSource())) {
    SetName(kName);
}

DisplayNode::~DisplayNode() {
    if (std::shared_ptr<platform::OffscreenView> window = window_.lock()) {
        const Surface surface{window};
        GLContext* context = BoundContext();
        if (context && FramebufferMatches(surface)) context->DestroySurface(surface);
    }
}

void DisplayNode::SetEngine(Engine* engine) {
    CommonDisplayNode::SetEngine(engine);
    displayPass_.SetEngine(engine);
}

void DisplayNode::SetWindow(const std::shared_ptr<platform::OffscreenView>& window) {
    GLContext* context = BoundContext();
    if (!context) {
        // No surface can be made yet: the first frame with a context makes it.
        window_ = window;
        hasWindow_ = window != nullptr;
        DropFramebuffer();
        return;
    }
    if (!window) context->MakeCurrent();
    std::shared_ptr<platform::OffscreenView> stored = window_.lock();
    const bool same = window ? (stored == window) : !hasWindow_;
    if (same) return;
    if (stored && FramebufferMatches(Surface{stored})) context->DestroySurface(Surface{stored});
    DropFramebuffer();
    context->MakeCurrent();
    window_ = window;
    hasWindow_ = window != nullptr;
    if (window) context->CreateSurface(window);
    AttachSurface(Surface{window});
}

void DisplayNode::SetCaptureCallback(const CaptureCallback& callback, int64_t captureTime,
                                     int64_t tolerance) {
    captureCallback_ = callback;
    captureTime_ = captureTime;
    captureTolerance_ = tolerance;
}

void DisplayNode::OnUpdate(int64_t pts) {
    lastPts_ = pts;
}

bool DisplayNode::PrepareSurface(const std::shared_ptr<platform::OffscreenView>& window) {
    GLContext* context = BoundContext();
    if (!context) {
        LogMessage(kLogFile, __LINE__, kLogError)("DisplayNode id %u: no render context", GetId());
        return false;
    }
    if (!window) {
        LogMessage(kLogFile, __LINE__, kLogError)("DisplayNode id %u: no window", GetId());
        return false;
    }
    const Surface surface{window};
    context->UpdateSurface(surface);
    surfaceWidth_ = uint32_t(std::max(window->PixelWidth(), 0));
    surfaceHeight_ = uint32_t(std::max(window->PixelHeight(), 0));
    if (surfaceWidth_ == 0 || surfaceHeight_ == 0) {
        LogMessage(kLogFile, __LINE__, kLogError)("context get size(%d, %d)", int(surfaceWidth_),
                                                  int(surfaceHeight_));
        return false;
    }
    const bool missing = !FramebufferMatches(surface);
    const bool rebuild =
        (lastWidth_ == 0 && lastHeight_ == 0)
            ? missing
            : (lastWidth_ != surfaceWidth_ || lastHeight_ != surfaceHeight_ || missing);
    if (!rebuild) return true;
    if (missing) {
        LogMessage(kLogFile, __LINE__, kLogWarning)("FBO is null, need update surface");
    }
    DropFramebuffer();
    context->DestroySurface(surface);
    context->CreateSurface(window);
    context->UpdateSurface(surface);
    surfaceWidth_ = uint32_t(std::max(window->PixelWidth(), 0));
    surfaceHeight_ = uint32_t(std::max(window->PixelHeight(), 0));
    AttachSurface(surface);
    if (!GetFramebuffer()) {
        LogMessage(kLogFile, __LINE__, kLogError)("FBO is null! Can not push FBO");
        return false;
    }
    return true;
}

void DisplayNode::DrawPicture(const Ref<Texture>& texture, const Mat4& world) {
    if (!displayPass_.GetProgram()) displayPass_.SetShader(program_);
    displayPass_.ClearTextures();
    displayPass_.SetTexture(texture, 0);
    displayPass_.Draw(world.m);
}

void DisplayNode::Draw(const Mat4& parent) {
    if (GetVisible() == 0) return;
    std::shared_ptr<platform::OffscreenView> window = window_.lock();
    if (hasWindow_ && !window) {
        // The application dropped its view without telling the node: forget it, draw nothing.
        LogMessage(kLogFile, __LINE__, kLogError)("DisplayNode id %u: the window went away",
                                                  GetId());
        hasWindow_ = false;
        window_.reset();
        DropFramebuffer();
        lastWidth_ = 0;
        lastHeight_ = 0;
        return;
    }
    if (!PrepareSurface(window)) return;

    Engine* engine = BoundEngine();
    PushFramebuffer();
    engine->SetWindowSize(surfaceWidth_, surfaceHeight_);
    engine->PushViewport(GLViewportRect{0, 0, int32_t(surfaceWidth_), int32_t(surfaceHeight_)},
                         false);
    RenderNode::Draw(parent);
    if (!GetInputs().empty()) {
        if (Ref<Texture> input = FirstInputTexture()) {
            DrawPicture(input, parent);
        } else {
            LogMessage(kLogFile, __LINE__, kLogError)("DisplayNode id %u: input has no texture",
                                                      GetId());
        }
    }
    if (GLContext* context = BoundContext()) context->Present(Surface{window});
    engine->PopViewport(1);
    PopFramebuffer();
    lastWidth_ = surfaceWidth_;
    lastHeight_ = surfaceHeight_;

    if (captureCallback_) {
        const int64_t distance =
            lastPts_ >= captureTime_ ? lastPts_ - captureTime_ : captureTime_ - lastPts_;
        if (distance <= captureTolerance_) {
            captureCallback_(lastPts_, [this](std::shared_ptr<uint8_t[]>* pixels, uint32_t* width,
                                              uint32_t* height) {
                return ScreenCapture(pixels, width, height);
            });
        }
    }
}

int DisplayNode::ScreenCapture(std::shared_ptr<uint8_t[]>* pixels, uint32_t* width,
                               uint32_t* height) {
    GLDevice* device = BoundDevice();
    if (!device || !pixels || !width || !height) {
        LogMessage(kLogFile, __LINE__, kLogError)("ScreenCapture failed: no device or no output");
        return -1;
    }
    const uint32_t captureWidth = surfaceWidth_;
    const uint32_t captureHeight = surfaceHeight_;
    if (captureWidth == 0 || captureHeight == 0) {
        LogMessage(kLogFile, __LINE__, kLogError)(
            "ScreenCapture fail, can not new render target with width: %u, height %u", captureWidth,
            captureHeight);
        return -1;
    }
    ShaderPass pass;
    if (Engine* engine = BoundEngine()) pass.SetEngine(engine);
    const int result = tolm::ScreenCapture::Capture(
        *device, captureWidth, captureHeight,
        [this, &pass] {
            RenderNode::Draw(Mat4());
            if (Ref<Texture> input = FirstInputTexture()) {
                pass.SetShader(program_);
                pass.SetTexture(input, 0);
                pass.Draw(GetTransform().GetMatrix().m);
            }
        },
        pixels);
    if (result != 0) return result;
    *width = captureWidth;
    *height = captureHeight;
    return 0;
}

}  // namespace tolm
