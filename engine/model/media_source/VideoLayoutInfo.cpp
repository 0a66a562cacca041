/*
 * Keeps a source's place as fractions of the display and passes it on in two forms: layoutWidth
 * and layoutHeight give pixels, while updateOption copies the fractions unchanged into a layout
 * option. An option of that kind is rewritten in place, anything else is replaced by a new one.
 */
#include "engine/model/media_source/VideoLayoutInfo.h"

#include <cmath>

namespace zerivo::nerbo::media_source {

VideoLayoutInfo::VideoLayoutInfo(const VideoLayoutInfo& other) : ActionSource() {
    *this = other;
}

VideoLayoutInfo& VideoLayoutInfo::operator=(const VideoLayoutInfo& other) {
    setActionId(other.getActionId());
    size = other.size;
    center = other.center;
    zPosition = other.zPosition;
    renderMode = other.renderMode;
    displayWidth = other.displayWidth;
    displayHeight = other.displayHeight;
    return *this;
}

bool VideoLayoutInfo::operator==(const VideoLayoutInfo& other) const {
    // The difference must stay below 0.0001, so rounding noise is no change: 0.5 and 0.50005 are
    // equal, 0.5 and 0.501 are not.
    auto near = [](float a, float b) { return std::fabs(a - b) < 0.0001f; };
    return near(size[0], other.size[0]) && near(size[1], other.size[1]) &&
           near(center[0], other.center[0]) && near(center[1], other.center[1]) &&
           zPosition == other.zPosition && renderMode == other.renderMode &&
           displayWidth == other.displayWidth && displayHeight == other.displayHeight;
}

void* VideoLayoutInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

uint32_t VideoLayoutInfo::layoutWidth() const {
    // The cast drops part pixels: 1080 at 0.3333 is 359.964 and gives 359. The size must not be
    // negative, as a product of -1 or less has no defined unsigned value.
    return static_cast<uint32_t>(static_cast<float>(displayWidth) * size[0]);
}

uint32_t VideoLayoutInfo::layoutHeight() const {
    return static_cast<uint32_t>(static_cast<float>(displayHeight) * size[1]);
}

std::shared_ptr<Option> VideoLayoutInfo::updateOption(const std::shared_ptr<Option>& option,
                                                      uint32_t width, uint32_t height,
                                                      ActionUpdateResult* result) {
    std::shared_ptr<VideoLayoutOption> out;
    if (IsVideoLayoutOption(option))
        out = avbase::RTTI::DynamicPointerCast<VideoLayoutOption>(option);
    if (!out) out = std::make_shared<VideoLayoutOption>();
    out->width = width;
    out->height = height;
    out->size = size;
    out->position = center;
    out->scale = 1.0f;
    out->alpha = 1.0f;
    if (result) result->addOption(out, getActionId());
    return out;
}

bool IsVideoLayoutOption(const std::shared_ptr<Option>& option) {
    return option && option->tag == kTagOfVideoLayout;
}

}  // namespace zerivo::nerbo::media_source
