/*
 * Shows the first input on a view, optionally rescaled and cropped to fill it, and then passes the
 * same input to the output nodes among its children. Drawing a picture first settles which texture
 * is shown, then rebuilds the quad if a size or setting changed, then draws. Setters and surface
 * changes only record values or mark the quad dirty, so the GPU work waits for the next draw.
 * Captures go through the same picture path and so share its cached quad and rescale target.
 */
#include "renderer/nodes/DisplayNode2.h"

#include <algorithm>

#include "platform/gl/OffscreenView.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/ScreenCapture.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

// The plain pair: position and texture coordinate pass through unchanged, so the quad always
// covers the whole viewport.
const char* kVertexSource =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = a_position;\n"
    "    v_texcoord = a_texcoord;\n"
    "}\n";

// Order matters: vertices 0 and 1 are the left edge, 2 and 3 the right, while 0 and 2 are the top
// (v = 1) and 1 and 3 the bottom. UpdateDisplayQuad crops by these indices.
constexpr std::array<QuadVertex, 4> kFullQuad{{
    {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
    {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
    {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
}};

}  // namespace

DisplayNode2::DisplayNode2(uint32_t id)
    : CommonDisplayNode(id, {"display_node2", "FBO is null need update surface", true}),
      program_{kProgramFromSource, kVertexSource, effect::MediumCopyFragmentSource()},
      quad_(kFullQuad) {
    SetName(kName);
}

DisplayNode2::~DisplayNode2() {
    // The surface first, through the context, then the rescale target; the base drops the
    // framebuffer.
    ReleaseWindowSurface();
    ReleaseRescaleTarget();
}

void DisplayNode2::SetEngine(Engine* engine) {
    CommonDisplayNode::SetEngine(engine);
    displayPass_.SetEngine(engine);
    rescalePass_.SetEngine(engine);
}

// A new surface size changes the crop, so the quad is marked for the next DrawPicture; only real
// rebuilds are counted.
void DisplayNode2::OnSurfaceChanged(bool rebuilt) {
    quadDirty_ = true;
    if (rebuilt) ++rebuilds_;
}

void DisplayNode2::SetAspectFill(uint8_t aspectFill) {
    if (aspectFill_ == aspectFill) return;
    aspectFill_ = aspectFill;
    quadDirty_ = true;
}

// Reports the rescale size only when rescaling is on and both sides are set; otherwise the base
// class decides.
Vec2 DisplayNode2::GetFrameSize() {
    if (rescaleEnabled_ != 0 && targetWidth_ > 0 && targetHeight_ > 0) {
        return Vec2(float(targetWidth_), float(targetHeight_));
    }
    return CommonDisplayNode::GetFrameSize();
}

// Only records the size. Rescaled compares it with the size of its current target on the next
// picture and rebuilds the target if they differ.
void DisplayNode2::SetTargetSize(uint32_t width, uint32_t height) {
    targetWidth_ = width;
    targetHeight_ = height;
}

void DisplayNode2::Draw(const Mat4& parent) {
    if (GetVisible() == 0) return;
    // If Setup fails, the needs-setup flag stays and the next visible draw tries again. This
    // happens before the surface check, so a missing window does not hold set-up back.
    if (HasFlags(kNodeFlagNeedsSetup) && Setup()) {
        RemoveFlags(kNodeFlagNeedsSetup | kNodeFlagReady);
        AddFlags(kNodeFlagReady);
    }
    bool lost = false;
    std::shared_ptr<platform::OffscreenView> window = LockWindow(&lost);
    if (lost || !PrepareSurface(window)) return;

    Engine* engine = BoundEngine();
    PushFramebuffer();
    engine->PushViewport(GLViewportRect{0, 0, int32_t(surfaceWidth_), int32_t(surfaceHeight_)},
                         false);
    const Mat4 world = parent * GetTransform().GetMatrix();

    // The inputs must have drawn into their targets before FirstInputTexture is read, or the
    // picture would lack this frame's content.
    DrawInputsToTargets();
    Ref<Texture> input = FirstInputTexture();
    if (!GetInputs().empty()) {
        if (input) {
            DrawPicture(input, world);
        } else {
            TOLM_LOG(kLogError)("target texture invalid in display targetnode");
        }
    }

    if (GLContext* context = BoundContext()) context->Present(Surface{window});
    engine->PopViewport(1);
    PopFramebuffer();
    MarkSurfaceDrawn();
    if (HasFlags(kNodeFlagReady)) {
        AddFlags(kNodeFlagDrawn);
    }

    // The outputs draw after the pops, so they do not land in the view's framebuffer. They get the
    // input texture itself, not the rescaled or cropped picture.
    if (input) TeeToOutputs(input);
}

void DisplayNode2::DrawPicture(const Ref<Texture>& texture, const Mat4& world) {
    if (!displayPass_.GetProgram()) displayPass_.SetShader(program_);
    // Rescaling comes before the size check because it can change the size of the shown texture
    // and mark the quad dirty.
    Ref<Texture> shown = Rescaled(texture, world);
    const TextureSize size = shown->GetSize();
    // The quad is rebuilt only when the picture size, the surface size or a marked setting
    // changed; otherwise the vertex buffer from an earlier frame is reused.
    if (quadDirty_ || videoWidth_ != size.width || videoHeight_ != size.height ||
        viewWidth_ != surfaceWidth_ || viewHeight_ != surfaceHeight_) {
        videoWidth_ = size.width;
        videoHeight_ = size.height;
        viewWidth_ = surfaceWidth_;
        viewHeight_ = surfaceHeight_;
        UpdateDisplayQuad();
        quadDirty_ = false;
    }
    displayPass_.ClearTextures();
    displayPass_.SetTexture(shown, 0);
    displayPass_.Draw(world.m);
}

// Returns the texture itself when rescaling is off, a target side is 0 or the size already
// matches; otherwise it draws into rescaleTarget_ and returns that target's texture. The target is
// kept between frames and made again only for a new size.
Ref<Texture> DisplayNode2::Rescaled(const Ref<Texture>& texture, const Mat4& world) {
    const TextureSize size = texture->GetSize();
    if (rescaleEnabled_ == 0 || targetWidth_ == 0 || targetHeight_ == 0 ||
        (targetWidth_ == size.width && targetHeight_ == size.height)) {
        return texture;
    }
    if (!rescaleTarget_ || lastTargetWidth_ != targetWidth_ || lastTargetHeight_ != targetHeight_) {
        ReleaseRescaleTarget();
        GLDevice* device = BoundDevice();
        rescaleTarget_ = device ? device->CreateRenderTargetWithSize(targetWidth_, targetHeight_,
                                                                     kTextureFormatRGBA8888)
                                : nullptr;
        if (!rescaleTarget_ || !rescaleTarget_->GetTexture()) {
            TOLM_LOG(kLogError)
            ("rescale target %ux%u could not be made; drawn unscaled", targetWidth_, targetHeight_);
            // Clearing the target makes the next picture try again, while this one is shown
            // unscaled.
            rescaleTarget_ = nullptr;
            return texture;
        }
        lastTargetWidth_ = targetWidth_;
        lastTargetHeight_ = targetHeight_;
        quadDirty_ = true;
    }
    if (!rescalePass_.GetProgram()) rescalePass_.SetShader(program_);
    rescaleTarget_->Begin();
    rescalePass_.ClearTextures();
    rescalePass_.SetTexture(texture, 0);
    // The cropped quad buffer is given only to displayPass_, so the aspect crop is not applied
    // during this step.
    rescalePass_.Draw(world.m);
    rescaleTarget_->End();
    return rescaleTarget_->GetTexture();
}

// The texture goes back to the device and is detached before the target is dropped, so the target
// no longer refers to it.
void DisplayNode2::ReleaseRescaleTarget() {
    if (!rescaleTarget_) return;
    if (Ref<Texture> texture = rescaleTarget_->GetTexture()) {
        if (GLDevice* device = BoundDevice()) device->ReleaseTexture(texture);
        rescaleTarget_->SetTexture(nullptr);
    }
    rescaleTarget_ = nullptr;
}

void DisplayNode2::UpdateDisplayQuad() {
    // Starting from the full quad removes any earlier crop, which also covers aspect fill being
    // switched off.
    quad_ = kFullQuad;
    if (aspectFill_ != 0 && videoWidth_ > 0 && videoHeight_ > 0 && viewWidth_ > 0 &&
        viewHeight_ > 0) {
        const float w = float(viewWidth_);
        const float h = float(viewHeight_);
        const float rw = w / float(videoWidth_);
        const float rh = h / float(videoHeight_);
        TOLM_LOG(kLogDebug)
        ("view width: %u, view height: %u, video width: %u, video height: %u, result window "
         "ratio: %f, width ratio: %f, height ratio: %f",
         viewWidth_, viewHeight_, videoWidth_, videoHeight_, double(w / h), double(rw), double(rh));
        // The larger ratio is the scale at which the video covers the view, and the overhang on
        // the other axis is cut equally from both sides. For a 1920x1080 video in a 1080x1080
        // view, rw is 0.5625 and rh is 1, so c = (1 - 1080 / 1920) / 2 = 0.21875 and u runs from
        // 0.21875 to 0.78125. Equal ratios give c = 0, no crop.
        if (rw <= rh) {
            const float c = (1.0f - w / (rh * float(videoWidth_))) * 0.5f;
            quad_[0].u = c;
            quad_[1].u = c;
            quad_[2].u = 1.0f - c;
            quad_[3].u = 1.0f - c;
            TOLM_LOG(kLogDebug)
            ("crop width ((%f, %f), (%f, %f), (%f, %f), (%f, %f))", double(quad_[0].u),
             double(quad_[0].v), double(quad_[1].u), double(quad_[1].v), double(quad_[2].u),
             double(quad_[2].v), double(quad_[3].u), double(quad_[3].v));
        } else {
            // The same cut on the height: for a 1000x1000 video in a 1000x500 view, rw is 1 and rh
            // is 0.5, so c = (1 - 500 / 1000) / 2 = 0.25 and v runs from 0.25 to 0.75.
            const float c = (1.0f - h / (rw * float(videoHeight_))) * 0.5f;
            quad_[0].v = 1.0f - c;
            quad_[1].v = c;
            quad_[2].v = 1.0f - c;
            quad_[3].v = c;
            TOLM_LOG(kLogDebug)
            ("crop height ((%f, %f), (%f, %f), (%f, %f), (%f, %f))", double(quad_[0].u),
             double(quad_[0].v), double(quad_[1].u), double(quad_[1].v), double(quad_[2].u),
             double(quad_[2].v), double(quad_[3].u), double(quad_[3].v));
        }
    }
    GLDevice* device = BoundDevice();
    if (!device) return;
    constexpr uint32_t kQuadBytes = sizeof(QuadVertex) * 4;
    // The buffer is created once with the quad's data; later changes overwrite it in place.
    if (!quadBuffer_) {
        quadBuffer_ = device->CreateVertexBuffer(BufferDesc{1, kQuadBytes}, quad_.data());
    } else {
        quadBuffer_->Upload(quad_.data(), kQuadBytes, 1);
    }
    displayPass_.SetVertexBuffer(quadBuffer_);
}

void DisplayNode2::TeeToOutputs(const Ref<Texture>& texture) {
    const Mat4 identity;
    const std::vector<QVNNode*>& children = GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        QVNNode* child = GetChildren()[i];
        OutputNode* output = tolm::RTTI_Cast<OutputNode>(child);
        if (!output) {
            // Remembering the child's id limits the warning to once per child instead of once per
            // frame.
            if (std::find(warnedChildren_.begin(), warnedChildren_.end(), child->GetId()) ==
                warnedChildren_.end()) {
                warnedChildren_.push_back(child->GetId());
                TOLM_LOG(kLogWarning)
                ("DisplayNode2 id %u: child id %u is not an output node; not drawn", GetId(),
                 child->GetId());
            }
            continue;
        }
        // The texture must be set before the draw, which is what shows it.
        output->SetTexture(texture);
        output->Draw(identity);
    }
}

int DisplayNode2::ScreenCapture(std::shared_ptr<uint8_t[]>* pixels, uint32_t* width,
                                uint32_t* height) {
    GLDevice* device = BoundDevice();
    if (!device || !pixels || !width || !height) {
        TOLM_LOG(kLogWarning)("ScreenCapture failed: no device or no output");
        return -1;
    }
    const uint32_t captureWidth = surfaceWidth_;
    const uint32_t captureHeight = surfaceHeight_;
    // The capture draws the inputs again and uses DrawPicture at the surface's size, so it has the
    // same rescale and crop as the view. It does not call TeeToOutputs, so the outputs get no
    // extra frame.
    const int result = tolm::ScreenCapture::Capture(
        *device, captureWidth, captureHeight,
        [this] {
            DrawInputsToTargets();
            if (Ref<Texture> input = FirstInputTexture()) {
                DrawPicture(input, GetTransform().GetMatrix());
            }
        },
        pixels);
    if (result != 0) return result;
    *width = captureWidth;
    *height = captureHeight;
    return 0;
}

}  // namespace tolm
