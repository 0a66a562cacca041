#pragma once
// LoadableNode: the render node that shows the decoded frames of one stream. Its frame loader
// hands it the frame to draw (setFrameSource) and marks it through the node flags; the node does
// not own the frame, which lives in the loader until the loader drops it (and takes it away from
// the node first). Drawing the frame's plane textures comes with the derived nodes.
// Node name "LoadableNode". Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/LoadedTextureFrame.h"

namespace tolm {

class LoadableNode : public RenderNode {
    TOLM_NODE_RTTI(LoadableNode, RenderNode)

  public:
    explicit LoadableNode(uint32_t id);
    ~LoadableNode() override;

    // The frame to draw, or null; not owned.
    virtual void setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame);
    const zerivo::nerbo::LoadedTextureFrame* getFrameSource() const { return frameSource_; }

  private:
    const zerivo::nerbo::LoadedTextureFrame* frameSource_ = nullptr;
};

}  // namespace tolm
