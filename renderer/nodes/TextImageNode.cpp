/*
 * Makes a text bitmap sized from the engine window and hands it to the base class as the picture
 * to place.
 */
#include "renderer/nodes/TextImageNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TextImageCreator.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

TextImageNode::TextImageNode(uint32_t id) : ImageNode(id) {
    SetName("TextImageNode");
}

TextImageNode::~TextImageNode() = default;

void TextImageNode::SetText(const TextRecord& r) {
    Engine* engine = BoundEngine();
    // A window 1080 wide and a fraction of 0.5 give 540 pixels. Without an engine both sides are
    // 0, so no image comes back and the call ends in the error branch below.
    const float width = engine ? float(engine->GetWindowWidth()) * r.widthFraction : 0.0f;
    const float height = engine ? float(engine->GetWindowHeight()) * r.heightFraction : 0.0f;
    Ref<Image> image;
    {
        TextImageCreator creator;
        image = creator.createImage(r.text, r.fontName, r.stroke != 0, r.textColor, r.strokeColor,
                                    r.backgroundColor, width, height);
    }
    if (!image) {
        TOLM_LOG(kLogError)("create text node image failed");
        return;
    }
    SetImage(image, r.position, Vec2(r.widthFraction, r.heightFraction), r.rotation);
}

}  // namespace tolm
