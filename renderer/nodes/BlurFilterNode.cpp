/*
 * Chains two one-axis blur passes: the constructor makes the vertical pass the horizontal one's
 * input, and each draw points the vertical pass at the newest input before drawing the horizontal
 * one.
 */
#include "renderer/nodes/BlurFilterNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

BlurFilterNode::BlurFilterNode(uint32_t id) : RenderNode(id), vertical_(id), horizontal_(id) {
    SetName("BlurFilterNode");
    horizontal_.SetInput(&vertical_, 0);
    vertical_.setBlurRadius(kRadius);
    horizontal_.setBlurRadius(kRadius);
}

BlurFilterNode::~BlurFilterNode() {
    // The link between the two passes is undone before either member is destroyed.
    horizontal_.ClearInputs();
    vertical_.ClearInputs();
}

void BlurFilterNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    vertical_.SetEngine(engine);
    horizontal_.SetEngine(engine);
}

void BlurFilterNode::Draw(const Mat4& parent) {
    Engine* engine = BoundEngine();
    const uint32_t width = engine ? engine->GetWindowWidth() : 0;
    const uint32_t height = engine ? engine->GetWindowHeight() : 0;
    if (width == 0 || height == 0) {
        TOLM_LOG(kLogError)("BlurFilterNode id %u: no window size, blur skipped", GetId());
    } else if (!GetInputs().empty() && GetInputs().back().target) {
        // Each pass steps one window texel along its own axis: at 1920x1080 the vertical step is
        // 1/1080 and the horizontal 1/1920.
        vertical_.setTexelOffsets(0.0f, 1.0f / float(height));
        horizontal_.setTexelOffsets(1.0f / float(width), 0.0f);
        vertical_.ClearInputs();
        vertical_.SetInputWithTarget(GetInputs().back().node, GetInputs().back().target, 0);
        horizontal_.Draw(parent);
    }
    for (QVNNode* child : GetChildren()) child->Draw(parent);
}

}  // namespace tolm
