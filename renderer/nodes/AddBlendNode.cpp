/*
 * Supplies the colour sum expression; TwoTextureNode does the rest.
 */
#include "renderer/nodes/AddBlendNode.h"

namespace tolm {

AddBlendNode::AddBlendNode(uint32_t id) : TwoTextureNode(id, "a.rgb + b.rgb") {}

}  // namespace tolm
