#include "engine/model/media_source/BackgroundInfo.h"

namespace zerivo::nerbo::media_source {

BackgroundInfo::BackgroundInfo(const BackgroundInfo& other) : ActionSource() {
    *this = other;
}

BackgroundInfo& BackgroundInfo::operator=(const BackgroundInfo& other) {
    setActionId(other.getActionId());
    renderMode = other.renderMode;
    color = other.color;
    hasColor = other.hasColor;
    imagePixels = other.imagePixels;
    imageWidth = other.imageWidth;
    imageHeight = other.imageHeight;
    return *this;
}

void* BackgroundInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> BackgroundInfo::updateOption(const std::shared_ptr<Option>& option,
                                                     uint32_t width, uint32_t height,
                                                     ActionUpdateResult* result) {
    std::shared_ptr<BackgroundOption> out;
    if (IsBackgroundOption(option))
        out = avbase::RTTI::DynamicPointerCast<BackgroundOption>(option);
    if (!out) out = std::make_shared<BackgroundOption>();
    out->width = width;
    out->height = height;
    if (hasColor) {
        out->visible = 1;
        out->color =
            tolm::Color4B(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                          static_cast<uint8_t>(color), 255);
    } else {
        out->visible = imagePixels ? 1 : 0;
        out->color = tolm::Color4B(0, 0, 0, 255);
    }
    out->pixels = imagePixels;
    out->imageWidth = imagePixels ? imageWidth : 0;
    out->imageHeight = imagePixels ? imageHeight : 0;
    out->displayMode = renderMode == 0 ? 1 : renderMode == 1 ? 0 : 2;
    if (result) result->addOption(out, getActionId());
    return out;
}

bool IsBackgroundOption(const std::shared_ptr<Option>& option) {
    return option && option->tag == kTagOfBackground;
}

}  // namespace zerivo::nerbo::media_source
