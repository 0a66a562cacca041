/*
 * Hands an application's three callbacks to the renderer by way of a render option. updateOption
 * refills the option it is given or replaces it, wraps the texture callback to fit the option's
 * signature and records the outcome under the action id.
 */
#include "engine/model/CustomRenderInfo.h"

#include "renderer/options/CustomRenderOption.h"

namespace zerivo::nerbo {

// The base starts from its default constructor, so the action id has to be carried over by hand.
CustomRenderInfo::CustomRenderInfo(const CustomRenderInfo& other)
    : ActionSource(),
      initCallback(other.initCallback),
      textureCallback(other.textureCallback),
      destroyCallback(other.destroyCallback) {
    setActionId(other.getActionId());
}

CustomRenderInfo& CustomRenderInfo::operator=(const CustomRenderInfo& other) {
    setActionId(other.getActionId());
    initCallback = other.initCallback;
    textureCallback = other.textureCallback;
    destroyCallback = other.destroyCallback;
    return *this;
}

void* CustomRenderInfo::RTTI_CastTo(uint64_t clsId) {
    if (clsId == CustomRenderInfo::RTTI_GetClsId()) return this;
    return ActionSource::RTTI_CastTo(clsId);
}

bool CustomRenderInfo::operator==(const CustomRenderInfo& other) const {
    // std::function targets cannot be compared with each other, so only two infos without
    // callbacks count as equal; action ids play no part.
    const bool mine = initCallback || textureCallback || destroyCallback;
    const bool theirs = other.initCallback || other.textureCallback || other.destroyCallback;
    return !mine && !theirs;
}

std::shared_ptr<Option> CustomRenderInfo::updateOption(const std::shared_ptr<Option>& option,
                                                       uint32_t width, uint32_t height,
                                                       ActionUpdateResult* result) {
    std::shared_ptr<Option> out = option;
    const uint64_t cls = CustomRenderOption::RTTI_GetClsId();
    // Tag and class are both checked before the cast below; an option of another kind is left
    // untouched and replaced.
    if (!out || out->tag != kTagOfCustomRender || !out->RTTI_CastTo(cls))
        out = std::make_shared<CustomRenderOption>();
    auto* custom = static_cast<CustomRenderOption*>(out->RTTI_CastTo(cls));
    custom->width = width;
    custom->height = height;
    custom->initCallback = initCallback;
    // Captures a copy, so the option's callback does not depend on this info staying alive or
    // unchanged.
    custom->textureCallback = [callback = textureCallback](uint32_t texture, uint32_t w, uint32_t h,
                                                           int64_t) -> uint32_t {
        return callback ? callback(texture, w, h) : texture;
    };
    custom->destroyCallback = destroyCallback;
    if (result) result->addOption(out, getActionId());
    return out;
}

}  // namespace zerivo::nerbo
