#include "renderer/nodes/ImageGroupNode.h"

#include <GLES3/gl3.h>

#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

ImageGroupNode::ImageGroupNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("ImageGroupNode");
}

ImageGroupNode::~ImageGroupNode() = default;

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
    if (share) device->SetSharedObject(kSharedRendererName, depthStencil_);
}

void ImageGroupNode::Draw(const Mat4& world) {
    if (!depthStencil_) {
        QVNNode::Draw(world * GetModelMatrix());
        return;
    }
    depthStencil_->ResizeToCurrentTarget();
    depthStencil_->Begin();
    depthStencil_->PushDepthState(GL_LESS, 1, 1);
    depthStencil_->ClearDepth(1.0f);
    QVNNode::Draw(world * GetModelMatrix());
    depthStencil_->End();
}

bool ImageGroupNode::AddChild(QVNNode* node) {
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
