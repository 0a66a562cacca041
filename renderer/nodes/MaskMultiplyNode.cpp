/*
 * The mask comes as the second texture, hence b here, not m.
 */
#include "renderer/nodes/MaskMultiplyNode.h"

namespace tolm {

MaskMultiplyNode::MaskMultiplyNode(uint32_t id) : TwoTextureNode(id, "a.rgb * b.r") {}

}  // namespace tolm
