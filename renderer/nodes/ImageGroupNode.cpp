/*
 * Draws a group's children with a depth buffer and works out, before each draw, the smallest part
 * of that buffer that needs clearing. Draw prepares the renderer, lets ClearDepthUnder measure and
 * clear, and then runs the normal node drawing between Begin and End. The measuring step also
 * leaves behind the covered area and the flag that a subclass's own drawing reads in the same
 * frame. Whenever an area cannot be bounded, the whole buffer is cleared instead.
 */
#include "renderer/nodes/ImageGroupNode.h"

#include <GLES3/gl3.h>

#include <array>

#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

ImageGroupNode::ImageGroupNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("ImageGroupNode");
}

ImageGroupNode::~ImageGroupNode() = default;

// A renderer already held is kept whatever `share` says; to change between shared and own, disable
// first. Disabling drops only this group's reference, so other groups keep a shared renderer.
void ImageGroupNode::SetDepthStencil(uint8_t enable, uint8_t share) {
    if (!enable) {
        depthStencil_.reset();
        return;
    }
    if (depthStencil_) return;
    GLDevice* device = BoundDevice();
    if (!device) {
        TOLM_LOG(kLogError)("ImageGroupNode %u: no device for depth testing", GetId());
        return;
    }
    if (share) depthStencil_ = device->GetSharedObjectAs<DepthStencilRender>(kSharedRendererName);
    if (depthStencil_) return;
    depthStencil_ = std::make_shared<DepthStencilRender>(device);
    // Registered under the name so that the next group asking to share finds this one.
    if (share) device->SetSharedObject(kSharedRendererName, depthStencil_);
}

void ImageGroupNode::Draw(const Mat4& world) {
    if (!depthStencil_) {
        QVNNode::Draw(world * GetModelMatrix());
        return;
    }
    // The group's model matrix is multiplied in here, so it moves the children as well as the
    // group's own drawing.
    const Mat4 placed = world * GetModelMatrix();
    // The resize comes first because ClearDepthUnder clamps its areas to the renderer's width and
    // height.
    depthStencil_->ResizeToCurrentTarget();
    depthStencil_->Begin();
    depthStencil_->PushDepthState(GL_LESS, 1, 1);
    ClearDepthUnder(placed);
    QVNNode::Draw(placed);
    depthStencil_->End();
}

void ImageGroupNode::ClearDepthUnder(const Mat4& placed) {
    // Both results of the previous frame are reset first, so each early return below leaves the
    // own drawing under the normal depth test and ClearCoveredDepth with nothing to clear.
    ownDrawIgnoresDepth_ = false;
    covered_ = DrawnArea();
    GLDevice* device = BoundDevice();
    if (wholeDepthClear_ || !device) {
        depthStencil_->ClearDepth(1.0f);
        return;
    }
    // QVNNode::Draw hands OnDraw and the children placed x transform.
    const Mat4 world = placed * GetTransform().GetMatrix();
    const GLViewportRect viewport = device->GetStateManager().GetViewport();
    DrawnArea own, covered, needed;
    if (!AddOwnDrawnArea(world, viewport, own, covered) ||
        !AddChildrenArea(world, viewport, needed)) {
        depthStencil_->ClearDepth(1.0f);
        return;
    }
    const int32_t width = depthStencil_->GetWidth(), height = depthStencil_->GetHeight();
    covered.Clamp(width, height);
    // Without a covered area the own drawing is depth-tested like the children and needs cleared
    // depth too. With one, it writes its depth regardless of what is there, so only the children's
    // area counts.
    if (covered.Empty()) {
        needed.Unite(own);
    } else {
        ownDrawIgnoresDepth_ = true;
        covered_ = covered;
    }
    needed.Clamp(width, height);
    if (needed.Empty()) return;  // nothing depth-tested is drawn
    // When the area is the full target, a plain clear does the same without touching the scissor
    // state.
    if (covered.Empty() && needed.x0 == 0 && needed.y0 == 0 && needed.x1 == width &&
        needed.y1 == height) {
        depthStencil_->ClearDepth(1.0f);
        return;
    }
    // With children over x 100 to 300 and a covered area over x 100 to 250 of the same height,
    // only the strip from 250 to 300 is cleared.
    std::array<DrawnArea, 4> parts;
    const int count = needed.Minus(covered, parts);
    for (int i = 0; i < count; ++i) ClearDepthOver(parts[size_t(i)]);
}

void ImageGroupNode::ClearDepthOver(const DrawnArea& area) {
    if (area.Empty()) return;
    // A clear is limited by the scissor box, so box and enable flag are saved and put back;
    // otherwise later drawing would be clipped to this area.
    const GLboolean scissored = TOLM_GL(glIsEnabled, GL_SCISSOR_TEST);
    GLint box[4] = {0, 0, 0, 0};
    TOLM_GL(glGetIntegerv, GL_SCISSOR_BOX, box);
    TOLM_GL(glEnable, GL_SCISSOR_TEST);
    TOLM_GL(glScissor, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    depthStencil_->ClearDepth(1.0f);
    TOLM_GL(glScissor, box[0], box[1], box[2], box[3]);
    if (!scissored) TOLM_GL(glDisable, GL_SCISSOR_TEST);
}

void ImageGroupNode::ClearCoveredDepth() {
    if (depthStencil_ && depthStencil_->IsActive()) ClearDepthOver(covered_);
}

// Leaves both areas empty, so the children alone decide what is cleared.
bool ImageGroupNode::AddOwnDrawnArea(const Mat4&, const GLViewportRect&, DrawnArea&, DrawnArea&) {
    return true;
}

bool ImageGroupNode::AddChildrenArea(const Mat4& world, const GLViewportRect& viewport,
                                     DrawnArea& area) {
    for (QVNNode* child : GetChildren()) {
        // A glyph draws its quad (world x transform x model) and nothing else.
        auto* glyph = ::tolm::RTTI_Cast<CaptionTextNode>(child);
        // Tested before visibility, so even a hidden child of another kind makes the whole buffer
        // be cleared.
        if (!glyph || !glyph->GetChildren().empty() || !glyph->GetInputs().empty() ||
            !glyph->GetKeyframeState().getVertexShader().empty()) {
            return false;
        }
        if (glyph->GetVisible() == 0) continue;
        if (!area.Add(world * glyph->GetTransform().GetMatrix() * glyph->GetModelMatrix(),
                      viewport)) {
            return false;
        }
    }
    return true;
}

bool ImageGroupNode::AddChild(QVNNode* node) {
    // A child the base refuses is left unchanged.
    if (!FrameAnimationNode::AddChild(node)) return false;
    if (auto* animated = ::tolm::RTTI_Cast<FrameAnimationNode>(node)) {
        animated->SetViewportSize(1, 1);
        animated->SetCoordinateMode(1);
    }
    return true;
}

void ImageGroupNode::ClearActions() {
    FrameAnimationNode::ClearActions();
    for (QVNNode* child : GetChildren()) child->ClearActions();
}

bool ImageGroupNode::OnDraw(const Mat4&) {
    return true;
}

void ImageGroupNode::SetTimeRange(int64_t start, int64_t duration) {
    FrameAnimationNode::SetTimeRange(start, duration);
    for (QVNNode* child : GetChildren()) {
        if (auto* renderNode = ::tolm::RTTI_Cast<RenderNode>(child)) {
            renderNode->SetTimeRange(start, duration);
        }
    }
}

}  // namespace tolm
