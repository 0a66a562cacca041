#pragma once
// BackgroundSourceNode: a TextureNode that, with exactly one input, draws under the inverse of
// that input's frame matrix instead of the parent matrix, so a display node's fitted picture is
// stretched back over the whole target (the source of the blurred background).
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/TextureNode.h"

namespace tolm {

class BackgroundSourceNode : public TextureNode {
    TOLM_NODE_RTTI(BackgroundSourceNode, TextureNode)

  public:
    explicit BackgroundSourceNode(uint32_t id);
    ~BackgroundSourceNode() override;

    void Draw(const Mat4& parent) override;
    // The matrix is the input's, not its own: the quad need not cover the target.
    bool FillsInputTarget() override { return false; }
};

}  // namespace tolm
