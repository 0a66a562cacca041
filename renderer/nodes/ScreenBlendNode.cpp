/*
 * Blends two textures by handing TwoTextureNode a formula in shader text.
 */
#include "renderer/nodes/ScreenBlendNode.h"

namespace tolm {

ScreenBlendNode::ScreenBlendNode(uint32_t id)
    : TwoTextureNode(id, "1.0 - (1.0 - a.rgb) * (1.0 - b.rgb)") {}

}  // namespace tolm
