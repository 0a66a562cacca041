#include "renderer/nodes/CompositeImageNode.h"

#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

CompositeImageNode::CompositeImageNode(uint32_t id) : ImageGroupNode(id), fill_(id) {
    SetName("CompositeImageNode");
}

CompositeImageNode::~CompositeImageNode() = default;

void CompositeImageNode::SetFill(const std::array<float, 4>& color,
                                 const std::array<float, 2>& inset) {
    fill_.SetColor(color);
    fill_.SetLayout(Vec2(0.5f, 0.5f), Vec2(1 - 2 * inset[0], 1 - 2 * inset[1]), 0, 1);
}

void CompositeImageNode::MakeBorder() {
    if (border_) return;
    border_ = std::make_unique<PureColorBorderNode>(GetId());
    if (Engine* engine = GetEngine()) border_->SetEngine(engine);
}

void CompositeImageNode::SetBorder(const zerivo::nerbo::CompositeImageOption& option) {
    if (border_) {
        border_->RemoveAllInputs();
    } else {
        MakeBorder();
    }
    zerivo::nerbo::PureColorBorderOption border;
    border.lineWidth = option.lineWidth;
    border.color = option.borderColor;
    border.cornerRadius = option.cornerRadius;
    border.alphaFlag = option.alphaFlag;
    border.rect = option.rect;
    border.width = option.width;
    border.height = option.height;
    border.nodeSize = {float(option.pixelWidth), float(option.pixelHeight)};
    border_->SetBorder(border);
    if (!border_->SetInput(&fill_, 0)) {
        TOLM_LOG(kLogError)("CompositeImageNode %u: box not bound to its border", GetId());
    }
}

void CompositeImageNode::SetEngine(Engine* engine) {
    ImageGroupNode::SetEngine(engine);
    fill_.SetEngine(engine);
    MakeBorder();
    border_->SetEngine(engine);
}

void CompositeImageNode::OnUpdate(int64_t pts) {
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    ImageGroupNode::OnUpdate(pts);
    fill_.OnUpdate(pts);
}

bool CompositeImageNode::OnDraw(const Mat4& world) {
    if (!GetVisible()) return false;
    if (border_ && !border_->GetInputs().empty()) {
        border_->Draw(world);
    } else {
        fill_.Draw(world);
    }
    return ImageGroupNode::OnDraw(world);
}

void CompositeImageNode::SetTimeRange(int64_t start, int64_t duration) {
    ImageGroupNode::SetTimeRange(start, duration);
    fill_.SetTimeRange(start, duration);
}

void CompositeImageNode::SetAlpha(float alpha) {
    ImageGroupNode::SetAlpha(alpha);
    fill_.SetAlpha(alpha);
    for (QVNNode* child : GetChildren()) {
        if (auto* animated = ::tolm::RTTI_Cast<FrameAnimationNode>(child))
            animated->SetAlpha(alpha);
    }
}

}  // namespace tolm
