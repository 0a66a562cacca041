#pragma once
// ScreenBlendNode (tag 32): slot 0 colour A, slot 1 colour B; rgb = 1 - (1 - A) x (1 - B).
// Output alpha is A's. See TwoTextureNode for drawing and the thread contract.

#include <cstdint>

#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

class ScreenBlendNode : public TwoTextureNode {
    TOLM_NODE_RTTI(ScreenBlendNode, TwoTextureNode)

  public:
    explicit ScreenBlendNode(uint32_t id);
};

}  // namespace tolm
