/*
 * Draws its single input through the inverse of that input's frame matrix, undoing the input's own
 * placement.
 */
#include "renderer/nodes/BackgroundSourceNode.h"

namespace tolm {

BackgroundSourceNode::BackgroundSourceNode(uint32_t id) : TextureNode(id) {
    SetName("BackgroundSourceNode");
}

BackgroundSourceNode::~BackgroundSourceNode() = default;

void BackgroundSourceNode::Draw(const Mat4& parent) {
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.size() == 1) {
        if (RenderNode* input = ::tolm::RTTI_Cast<RenderNode>(inputs.front().node)) {
            TextureNode::Draw(input->GetFrameMatrix().GetInversed());
            return;
        }
    }
    // No input, several inputs or an input that is not a RenderNode keeps the parent matrix.
    TextureNode::Draw(parent);
}

}  // namespace tolm
