/*
 * Each update settles visibility, advances the embedded GIF, hands the alpha down and then makes,
 * resizes or drops the render target; the next draw only looks at whether that target exists.
 * Without one, the GIF and the children are drawn straight into the scene. With one, OnDraw serves
 * two passes, painting the GIF while the target is bound and later the finished picture as this
 * node's quad, and drawingIntoTarget_ tells them apart.
 */
#include "renderer/nodes/GifContainerNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/nodes/KeyframeActionSet.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

// Recurses, so a custom action inside a set inside another set is found too. The cast relies on
// the kind test just before it; null children are skipped and an empty set gives false.
bool HoldsCustomAction(const KeyframeAction& action) {
    if (action.getKind() == kKeyframeCustom) return true;
    if (action.getKind() != kKeyframeSet) return false;
    for (const auto& child : static_cast<const SetKeyframeAction&>(action).getChildren()) {
        if (child && HoldsCustomAction(*child)) return true;
    }
    return false;
}

}  // namespace

GifContainerNode::GifContainerNode(uint32_t id) : FrameAnimationNode(id), gif_(kGifId) {
    SetName("GifContainerNode");
    SetProgram(plain_texture::Program(false));
}

GifContainerNode::~GifContainerNode() = default;

void GifContainerNode::SetGif(const GifDescription& description) {
    gif_.SetParams(description);
    // Must follow SetParams, which applies the description's own centre, size and rotation; this
    // layout replaces them.
    gif_.SetLayout(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
}

// The GIF is a member that is not added as a child here, so the engine, like the time range and
// the enabled byte, has to be forwarded by hand.
void GifContainerNode::SetEngine(Engine* engine) {
    FrameAnimationNode::SetEngine(engine);
    gif_.SetEngine(engine);
}

bool GifContainerNode::AddChild(QVNNode* node) {
    if (!FrameAnimationNode::AddChild(node)) return false;
    // Runs only once the base class has accepted the node; children of other types are accepted
    // but keep their own layout settings.
    if (auto* animated = ::tolm::RTTI_Cast<FrameAnimationNode>(node)) {
        animated->SetViewportSize(1, 1);
        animated->SetCoordinateMode(1);
    }
    return true;
}

void GifContainerNode::ClearActions() {
    FrameAnimationNode::ClearActions();
    for (QVNNode* child : GetChildren()) child->ClearActions();
}

void GifContainerNode::SetTimeRange(int64_t start, int64_t duration) {
    FrameAnimationNode::SetTimeRange(start, duration);
    gif_.SetTimeRange(start, duration);
}

void GifContainerNode::SetActionsEnabled(bool enabled) {
    FrameAnimationNode::SetActionsEnabled(enabled);
    gif_.SetActionsEnabled(enabled);
}

bool GifContainerNode::WantsTarget() const {
    for (const auto& action : GetActions()) {
        if (action && HoldsCustomAction(*action)) return true;
    }
    return false;
}

void GifContainerNode::UpdateTarget() {
    if (!WantsTarget()) {
        target_ = nullptr;
        return;
    }
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    const uint32_t width = engine ? engine->GetWindowWidth() : 0;
    const uint32_t height = engine ? engine->GetWindowHeight() : 0;
    if (!device || width == 0 || height == 0) {
        TOLM_LOG(kLogError)
        ("GifContainerNode %u: no window to compose in (%ux%u)", GetId(), width, height);
        target_ = nullptr;
        return;
    }
    if (!target_) {
        target_ = device->CreateRenderTargetWithSize(width, height, kTextureFormatRGBA8888);
        // Clearing to zero alpha leaves the uncovered parts of the composition transparent. If
        // creation failed, target_ stays null, so this frame is drawn directly and the next update
        // tries again.
        if (target_) target_->SetClearColor(Color4B{0, 0, 0, 0});
    } else if (target_->GetWidth() != width || target_->GetHeight() != height) {
        target_->Resize(width, height);
    }
}

bool GifContainerNode::HiddenAt(int64_t pts) const {
    return !InInclusiveTimeRange(GetStart(), GetDuration(), pts);
}

void GifContainerNode::OnUpdate(int64_t pts) {
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    FrameAnimationNode::OnUpdate(pts);
    if (gif_.HasFrames()) gif_.Update(pts);
    const float alpha = GetKeyframeState().getAlpha();
    gif_.SetAlpha(alpha);
    for (QVNNode* child : GetChildren()) {
        if (auto* animated = ::tolm::RTTI_Cast<FrameAnimationNode>(child)) {
            animated->SetAlpha(alpha);
        }
    }
    UpdateTarget();
}

void GifContainerNode::Draw(const Mat4& world) {
    if (!GetVisible()) return;
    if (target_) {
        target_->Begin();
        drawingIntoTarget_ = true;
        // Composed with the identity matrix because OnDraw applies world and the model matrix to
        // the finished picture; passing them here as well would place it twice.
        RenderNode::Draw(Mat4());
        drawingIntoTarget_ = false;
        target_->End();
        // Comes after End, so the target's texture is not sampled while it is still being drawn
        // into.
        if (HasFlags(kNodeFlagReady) && OnDraw(world)) {
            AddFlags(kNodeFlagDrawn);
        } else {
            RemoveFlags(kNodeFlagDrawn);
        }
        return;
    }
    const Mat4 placed = world * GetModelMatrix();
    // Drawn before the children, so they lie on top of the GIF.
    if (gif_.HasFrames()) gif_.Draw(placed);
    RenderNode::Draw(placed);
}

bool GifContainerNode::OnDraw(const Mat4& world) {
    if (!target_) return true;
    if (drawingIntoTarget_) {
        if (gif_.HasFrames()) gif_.Draw(world);
        return true;
    }
    const Ref<Texture> texture = target_->GetTexture();
    if (!texture) return false;
    ShaderPass& pass = GetShaderPass();
    pass.ClearTextures();
    pass.SetTexture(texture, 0, std::nullopt, "inputImageTexture");
    SetProgram(plain_texture::Program(false));
    SetPremultiplied(true);
    return FrameAnimationNode::OnDraw(world * GetModelMatrix());
}

}  // namespace tolm
