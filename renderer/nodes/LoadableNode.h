#pragma once
// LoadableNode: the render node that shows the decoded frames of one stream. Its frame loader
// hands it the frame to draw (setFrameSource) and marks it through the node flags; the node does
// not own the frame, which lives in the loader until the loader drops it (and takes it away from
// the node first). Drawing the frame's plane textures comes with the derived nodes.
// Node name "LoadableNode". Thread contract: render thread only.

#include <cstdint>

#include "renderer/loaders/FrameLoaderTarget.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/LoadedTextureFrame.h"

namespace tolm {

class LoadableNode : public RenderNode, public FrameLoaderTarget {
    TOLM_NODE_RTTI(LoadableNode, RenderNode)

  public:
    explicit LoadableNode(uint32_t id);
    ~LoadableNode() override;

    // The loader's view of the node's state bits (the node's own flags).
    void AddFlags(uint32_t bits) override { RenderNode::AddFlags(bits); }
    void RemoveFlags(uint32_t bits) override { RenderNode::RemoveFlags(bits); }
    // The frame to draw, or null; not owned.
    void setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame) override;
    const zerivo::nerbo::LoadedTextureFrame* getFrameSource() const override {
        return frameSource_;
    }

  private:
    const zerivo::nerbo::LoadedTextureFrame* frameSource_ = nullptr;
};

}  // namespace tolm
