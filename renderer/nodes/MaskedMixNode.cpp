/*
 * Blends linearly by the mask: with m.r 0.25, three quarters a and one quarter b.
 */
#include "renderer/nodes/MaskedMixNode.h"

namespace tolm {

MaskedMixNode::MaskedMixNode(uint32_t id)
    : TwoTextureNode(id, "a.rgb * (1.0 - m.r) + b.rgb * m.r") {}

}  // namespace tolm
