/*
 * The mask dims only a; b is added in full, whatever m.r is.
 */
#include "renderer/nodes/MaskedOverlayNode.h"

namespace tolm {

MaskedOverlayNode::MaskedOverlayNode(uint32_t id)
    : TwoTextureNode(id, "a.rgb * (1.0 - m.r) + b.rgb") {}

}  // namespace tolm
