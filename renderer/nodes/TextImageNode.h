#pragma once
// TextImageNode (tag 19): an image node whose picture is a text bitmap made by TextImageCreator at
// the engine window's size times the record's fractions; the quad is placed at the record's
// centre with the fractions as its size. A text image that cannot be made is logged and the node
// keeps its previous picture.
// Thread contract: render thread only.

#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/TextRecord.h"

namespace tolm {

class TextImageNode : public ImageNode {
    TOLM_NODE_RTTI(TextImageNode, ImageNode)

  public:
    explicit TextImageNode(uint32_t id);
    ~TextImageNode() override;

    void SetText(const TextRecord& record);
};

}  // namespace tolm
