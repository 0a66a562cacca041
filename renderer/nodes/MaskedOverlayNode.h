#pragma once
// MaskedOverlayNode (tag 31): slot 0 colour A, slot 1 colour B, slot 2 mask M; rgb = A x (1 - M.r)
// + B. Output alpha is A's. See TwoTextureNode for drawing and the thread contract.

#include <cstdint>

#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

class MaskedOverlayNode : public TwoTextureNode {
    TOLM_NODE_RTTI(MaskedOverlayNode, TwoTextureNode)

  public:
    explicit MaskedOverlayNode(uint32_t id);
};

}  // namespace tolm
