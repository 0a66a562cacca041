#include "renderer/nodes/LoadableNode.h"

namespace tolm {

LoadableNode::LoadableNode(uint32_t id) : RenderNode(id) {
    SetName("LoadableNode");
}

LoadableNode::~LoadableNode() = default;

void LoadableNode::setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame) {
    frameSource_ = frame;
}

}  // namespace tolm
