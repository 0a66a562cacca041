#pragma once
// AddBlendNode (tag 29): slot 0 colour A, slot 1 colour B; rgb = A + B (the target clamps it).
// Output alpha is A's. See TwoTextureNode for drawing and the thread contract.

#include <cstdint>

#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

class AddBlendNode : public TwoTextureNode {
    TOLM_NODE_RTTI(AddBlendNode, TwoTextureNode)

  public:
    explicit AddBlendNode(uint32_t id);
};

}  // namespace tolm
