/*
 * Turns a stored beauty level into a render option, and copies that level between action sources
 * along with the action id.
 */
#include "engine/model/VideoBeautifyInfo.h"

#include "renderer/options/BeautyOption.h"

namespace zerivo::nerbo {

// The base is built afresh and only its action id is carried over, through the setter.
VideoBeautifyInfo::VideoBeautifyInfo(const VideoBeautifyInfo& other)
    : ActionSource(), level(other.level) {
    setActionId(other.getActionId());
}

VideoBeautifyInfo& VideoBeautifyInfo::operator=(const VideoBeautifyInfo& other) {
    setActionId(other.getActionId());
    level = other.level;
    return *this;
}

void* VideoBeautifyInfo::RTTI_CastTo(uint64_t clsId) {
    if (clsId == VideoBeautifyInfo::RTTI_GetClsId()) return this;
    return ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> VideoBeautifyInfo::updateOption(const std::shared_ptr<Option>& option,
                                                        uint32_t width, uint32_t height,
                                                        ActionUpdateResult* result) {
    // Null, a different tag or a failed cast each lead to a new option. Otherwise the caller's
    // object is changed in place, so other holders of the pointer see the new values too.
    std::shared_ptr<Option> out = option;
    if (!out || out->tag != kTagOfBeauty || !out->RTTI_CastTo(BeautyOption::RTTI_GetClsId()))
        out = std::make_shared<BeautyOption>();
    // The cast answers an untyped pointer, so the class id asked for and the static_cast type must
    // stay the same class.
    auto* beauty = static_cast<BeautyOption*>(out->RTTI_CastTo(BeautyOption::RTTI_GetClsId()));
    beauty->width = width;
    beauty->height = height;
    beauty->level = level;
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
