/*
 * Scales a border from its layout box to the output width and writes it into a border option.
 * updateOption rewrites the option passed in when that is a border option, otherwise makes a new
 * one, and reports it under the action id if a result is given.
 */
#include "engine/model/media_source/PureColorBorderInfo.h"

#include <cmath>

namespace zerivo::nerbo::media_source {

// The base starts fresh; the assignment then copies the action id together with the fields.
PureColorBorderInfo::PureColorBorderInfo(const PureColorBorderInfo& other) : ActionSource() {
    *this = other;
}

PureColorBorderInfo& PureColorBorderInfo::operator=(const PureColorBorderInfo& other) {
    setActionId(other.getActionId());
    lineWidth = other.lineWidth;
    color = other.color;
    cornerRadius = other.cornerRadius;
    layoutWidth = other.layoutWidth;
    layoutHeight = other.layoutHeight;
    return *this;
}

bool PureColorBorderInfo::operator==(const PureColorBorderInfo& other) const {
    return std::fabs(lineWidth - other.lineWidth) < 0.0001f &&
           std::fabs(cornerRadius - other.cornerRadius) < 0.0001f && color == other.color &&
           layoutWidth == other.layoutWidth && layoutHeight == other.layoutHeight;
}

void* PureColorBorderInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> PureColorBorderInfo::updateOption(const std::shared_ptr<Option>& option,
                                                          uint32_t width, uint32_t,
                                                          ActionUpdateResult* result) {
    std::shared_ptr<PureColorBorderOption> out;
    if (IsPureColorBorderOption(option))
        out = avbase::RTTI::DynamicPointerCast<PureColorBorderOption>(option);
    if (!out) out = std::make_shared<PureColorBorderOption>();
    // Float ratio: a 1080-wide output over a 720-wide layout scales by 1.5.
    const float s =
        layoutWidth ? static_cast<float>(width) / static_cast<float>(layoutWidth) : 0.0f;
    out->width = width;
    // The height argument is ignored: the height follows from the layout, which keeps the box's
    // proportions. For a 720 x 1280 layout and width 1080, s is 1.5, so the height is 1920 and a
    // line width of 4 becomes 6. A layout width of 0 makes all three 0.
    out->height = static_cast<uint32_t>(static_cast<float>(layoutHeight) * s);
    out->rect = {0.5f, 0.5f, 1.0f, 1.0f};
    out->cornerRadius = cornerRadius * s;
    out->color = color;
    out->lineWidth = lineWidth * s;
    if (result) result->addOption(out, getActionId());
    return out;
}

bool IsPureColorBorderOption(const std::shared_ptr<Option>& option) {
    return option && option->tag == kTagOfPureColorBorder;
}

}  // namespace zerivo::nerbo::media_source
