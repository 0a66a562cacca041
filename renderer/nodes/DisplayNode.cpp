/*
 * Shows the first input's texture on a view's surface and offers the frame for capture. A draw
 * prepares the surface, pushes framebuffer and viewport, draws the node and its input, presents,
 * and then restores both. The time stored by the update step decides after presenting whether the
 * capture callback runs. A capture does not read the view back: it draws the node again through a
 * pass of its own.
 */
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
    : CommonDisplayNode(id, {kLogFile, "FBO is null, need update surface", false}),
      program_(effect::PlainProgram(effect::CopyFragmentSource())) {
    SetName(kName);
}

DisplayNode::~DisplayNode() = default;

// The display pass is a separate object from the node, so it has to be given the same engine
// whenever the node's engine changes.
void DisplayNode::SetEngine(Engine* engine) {
    CommonDisplayNode::SetEngine(engine);
    displayPass_.SetEngine(engine);
}

void DisplayNode::SetCaptureCallback(const CaptureCallback& callback, int64_t captureTime,
                                     int64_t tolerance) {
    captureCallback_ = callback;
    captureTime_ = captureTime;
    captureTolerance_ = tolerance;
}

// Keeps the time that Draw later compares with the capture time and hands to the callback.
void DisplayNode::OnUpdate(int64_t pts) {
    lastPts_ = pts;
}

void DisplayNode::DrawPicture(const Ref<Texture>& texture, const Mat4& world) {
    // The shader is set on the first picture only; later frames reuse the pass's program.
    if (!displayPass_.GetProgram()) displayPass_.SetShader(program_);
    displayPass_.ClearTextures();
    displayPass_.SetTexture(texture, 0);
    displayPass_.Draw(world.m);
}

void DisplayNode::Draw(const Mat4& parent) {
    if (GetVisible() == 0) return;
    bool lost = false;
    std::shared_ptr<platform::OffscreenView> window = LockWindow(&lost);
    // Both exits come before anything is pushed, so a skipped frame leaves the framebuffer and
    // viewport stacks balanced and does not reach the capture callback.
    if (lost || !PrepareSurface(window)) return;

    Engine* engine = BoundEngine();
    PushFramebuffer();
    // Set before the inputs draw, because nodes such as CustomizedEffectNode read the engine's
    // window size while drawing.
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
    // Presenting comes before the pops, while this node's framebuffer is still the one pushed
    // last.
    if (GLContext* context = BoundContext()) context->Present(Surface{window});
    engine->PopViewport(1);
    PopFramebuffer();
    MarkSurfaceDrawn();

    if (captureCallback_) {
        // The smaller time is subtracted from the larger, so the distance is never negative. With
        // capture time 1000 and tolerance 50, a frame at 960 (distance 40) calls the callback and
        // one at 1060 does not. The callback stays set, so every drawn frame within the tolerance
        // calls it.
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
    // A local pass keeps the capture's shader and texture bindings out of displayPass_, which the
    // next frame uses.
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
    // On failure the caller's width and height are left untouched.
    if (result != 0) return result;
    *width = captureWidth;
    *height = captureHeight;
    return 0;
}

}  // namespace tolm
