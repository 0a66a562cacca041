#include "renderer/nodes/LutGlitchNode.h"

namespace tolm {

LutGlitchNode::LutGlitchNode(uint32_t id) : RenderNode(id), lut_(id), glitch_(id) {
    SetName("LutGlitchNode");
}

LutGlitchNode::~LutGlitchNode() = default;

void LutGlitchNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    lut_.SetEngine(engine);
    glitch_.SetEngine(engine);
}

void LutGlitchNode::Reset() {
    RenderNode::Reset();
    lut_.RemoveAllInputs();
}

void LutGlitchNode::OnUpdate(int64_t pts) {
    glitch_.OnUpdate(pts);
}

void LutGlitchNode::Draw(const Mat4& parent) {
    // The lookup node reads this node's input through the input's own target; entries are
    // removed without handing back the texture that target shares with this node.
    lut_.RemoveAllInputs();
    const std::vector<Input>& inputs = GetInputs();
    if (!inputs.empty() && inputs.back().target) {
        lut_.SetInputWithTarget(inputs.back().node, inputs.back().target, 0);
    }
    if (glitch_.GetInputs().empty()) glitch_.SetInput(&lut_, 0);
    glitch_.Draw(parent);
    QVNNode::Draw(parent);
}

}  // namespace tolm
