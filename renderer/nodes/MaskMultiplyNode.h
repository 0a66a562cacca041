#pragma once
// MaskMultiplyNode (tag 30): slot 0 colour A, slot 1 mask M; rgb = A x M.r.
// Output alpha is A's. See TwoTextureNode for drawing and the thread contract.

#include <cstdint>

#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

class MaskMultiplyNode : public TwoTextureNode {
    TOLM_NODE_RTTI(MaskMultiplyNode, TwoTextureNode)

  public:
    explicit MaskMultiplyNode(uint32_t id);
};

}  // namespace tolm
