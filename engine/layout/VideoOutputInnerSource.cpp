/*
 * Gives the group of the recorded picture a plain option that follows the output size.
 */
#include "engine/layout/VideoOutputInnerSource.h"

#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

VideoOutputInnerSource::~VideoOutputInnerSource() = default;

void* VideoOutputInnerSource::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> VideoOutputInnerSource::updateOption(const std::shared_ptr<Option>& option,
                                                             uint32_t width, uint32_t height,
                                                             ActionUpdateResult*) {
    // An option with another tag is replaced, not retagged, so its other holders see no change; a
    // plain one is resized for them too.
    std::shared_ptr<Option> out =
        option && option->tag == kTagOfPlain ? option : std::make_shared<Option>(kTagOfPlain);
    out->width = width;
    out->height = height;
    return out;
}

}  // namespace zerivo::nerbo
