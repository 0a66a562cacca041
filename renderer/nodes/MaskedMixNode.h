#pragma once
// MaskedMixNode (tag 33): slot 0 colour A, slot 1 colour B, slot 2 mask M; rgb = A x (1 - M.r) + B
// x M.r. Output alpha is A's. See TwoTextureNode for drawing and the thread contract.

#include <cstdint>

#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

class MaskedMixNode : public TwoTextureNode {
    TOLM_NODE_RTTI(MaskedMixNode, TwoTextureNode)

  public:
    explicit MaskedMixNode(uint32_t id);
};

}  // namespace tolm
