/*
 * Puts a coloured box behind a caption group and tells the group which part of the target that box
 * will touch. SetBorder binds the embedded fill as the border's input; from then on OnDraw draws
 * the border, and before that the bare fill. The box goes first so that the group's depth-tested
 * drawing meets its depth. AddOwnDrawnArea predicts what OnDraw will do, so a change to the choice
 * of box in one must be made in the other.
 */
#include "renderer/nodes/CompositeImageNode.h"

#include <GLES3/gl3.h>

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
    // An inset of (0.1, 0.2) gives a box 0.8 wide and 0.6 high around the centre of the node.
    fill_.SetLayout(Vec2(0.5f, 0.5f), Vec2(1 - 2 * inset[0], 1 - 2 * inset[1]), 0, 1);
}

void CompositeImageNode::MakeBorder() {
    if (border_) return;
    border_ = std::make_unique<PureColorBorderNode>(GetId());
    if (Engine* engine = GetEngine()) border_->SetEngine(engine);
}

void CompositeImageNode::SetBorder(const zerivo::nerbo::CompositeImageOption& option) {
    if (border_) {
        // The old binding goes first so that repeated calls leave the fill as the one input, which
        // AddOwnDrawnArea insists on.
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
    // A border made here has no input until SetBorder runs, and OnDraw takes an empty input list
    // as a sign to draw the bare fill.
    MakeBorder();
    border_->SetEngine(engine);
}

bool CompositeImageNode::HiddenAt(int64_t pts) const {
    if (InInclusiveTimeRange(GetStart(), GetDuration(), pts)) return false;
    for (const QVNNode* child : GetChildren()) {
        // A null child counts as not hidden, which keeps the node in the drawing.
        if (!child || !child->HiddenAt(pts)) return false;
    }
    return true;
}

void CompositeImageNode::OnUpdate(int64_t pts) {
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    ImageGroupNode::OnUpdate(pts);
    fill_.OnUpdate(pts);
}

bool CompositeImageNode::OnDraw(const Mat4& world) {
    if (!GetVisible()) return false;
    if (border_ && !border_->GetInputs().empty()) {
        const std::shared_ptr<DepthStencilRender>& depth = GetDepthStencil();
        if (!OwnDrawIgnoresDepth() || !depth) {
            border_->Draw(world);
        } else {
            depth->PushDepthState(GL_ALWAYS, 1, 1);
            // The flag is cleared first so that afterwards it speaks for this draw alone. If the
            // border did not draw, it wrote no depth over the area it was counted on to cover, and
            // ClearCoveredDepth steps in.
            border_->RemoveFlags(kNodeFlagDrawn);
            border_->Draw(world);
            depth->PopDepthState(false);
            if (!border_->HasFlags(kNodeFlagDrawn)) ClearCoveredDepth();
        }
    } else {
        fill_.Draw(world);
    }
    // Comes after the box so glyphs are tested against its depth: a glyph pixel at distance 0.5
    // has depth 0.5, in front of the border's 0.8, while distance 0.1 gives 0.9, behind it.
    return ImageGroupNode::OnDraw(world);
}

// True with nothing added means the box draws nothing; false means its area cannot be told in
// advance. The bare fill adds to area but not to covered, as just the border is drawn with the
// depth test at ALWAYS.
bool CompositeImageNode::AddOwnDrawnArea(const Mat4& world, const GLViewportRect& viewport,
                                         DrawnArea& area, DrawnArea& covered) {
    if (!GetVisible()) return true;
    // A node drawing only its own quad: no inputs, no children, no custom vertex shader.
    const auto alone = [](RenderNode& node) {
        return node.GetInputs().empty() && node.GetChildren().empty();
    };
    if (!border_ || border_->GetInputs().empty()) {
        if (!alone(fill_) || !fill_.GetKeyframeState().getVertexShader().empty()) return false;
        if (fill_.GetVisible() == 0) return true;
        return area.Add(world * fill_.GetTransform().GetMatrix() * fill_.GetModelMatrix(),
                        viewport);
    }
    if (border_->GetVisible() == 0) return true;
    const std::vector<Input>& inputs = border_->GetInputs();
    if (inputs.size() != 1 || inputs[0].node != &fill_ || !border_->GetChildren().empty()) {
        return false;
    }
    // The fill lends its kept picture at the size the border's input would be drawn at.
    if (const Ref<RenderTarget>& target = inputs[0].target) {
        // The kept picture is keyed by size, so the question must use the real texture size where
        // there is one and the target's own size otherwise.
        const Ref<Texture> own = target->GetTexture();
        const uint32_t width = own ? own->GetSize().width : target->GetWidth();
        const uint32_t height = own ? own->GetSize().height : target->GetHeight();
        if (!fill_.KeepsPicture(width, height)) return false;
    }
    const Mat4 mvp = world * border_->GetTransform().GetMatrix() * border_->GetModelMatrix();
    if (!area.Add(mvp, viewport)) return false;
    // The border writes the depth 0.8, or its quad's own where the extension is missing: below
    // 1 whenever the quad lies inside the clip range, which Cover requires.
    covered.Cover(mvp, viewport);
    return true;
}

void CompositeImageNode::SetTimeRange(int64_t start, int64_t duration) {
    ImageGroupNode::SetTimeRange(start, duration);
    fill_.SetTimeRange(start, duration);
}

void CompositeImageNode::SetAlpha(float alpha) {
    ImageGroupNode::SetAlpha(alpha);
    fill_.SetAlpha(alpha);
    for (QVNNode* child : GetChildren()) {
        // Reaches the children present now; one that is not a FrameAnimationNode keeps its own
        // alpha.
        if (auto* animated = ::tolm::RTTI_Cast<FrameAnimationNode>(child))
            animated->SetAlpha(alpha);
    }
}

}  // namespace tolm
