/*
 * Expresses a mirror as a scale with one negative axis. updateOption rewrites the option it is
 * given when that is a mirror option, otherwise makes one, and adds it to the result, if there is
 * one, under the action id.
 */
#include "engine/model/media_source/VideoMirrorInfo.h"

namespace zerivo::nerbo::media_source {

VideoMirrorInfo::VideoMirrorInfo(const VideoMirrorInfo& other) : ActionSource() {
    *this = other;
}

VideoMirrorInfo& VideoMirrorInfo::operator=(const VideoMirrorInfo& other) {
    setActionId(other.getActionId());
    mirrorDirection = other.mirrorDirection;
    return *this;
}

void* VideoMirrorInfo::RTTI_CastTo(uint64_t clsId) {
    return clsId == RTTI_GetClsId() ? this : ActionSource::RTTI_CastTo(clsId);
}

std::shared_ptr<Option> VideoMirrorInfo::updateOption(const std::shared_ptr<Option>& option,
                                                      uint32_t width, uint32_t height,
                                                      ActionUpdateResult* result) {
    std::shared_ptr<MirrorOption> out;
    if (IsMirrorOption(option)) out = avbase::RTTI::DynamicPointerCast<MirrorOption>(option);
    if (!out) out = std::make_shared<MirrorOption>();
    out->width = width;
    out->height = height;
    // Both branches write all three scale parts, so a reused option keeps nothing of an earlier
    // direction. Direction 0 negates x; 1 and 7 alike negate y.
    if (mirrorDirection == 0) {
        out->scale = {-1.0f, 1.0f, 1.0f};
    } else {
        out->scale = {1.0f, -1.0f, 1.0f};
    }
    if (result) result->addOption(out, getActionId());
    return out;
}

bool IsMirrorOption(const std::shared_ptr<Option>& option) {
    return option && option->tag == kTagOfMirror;
}

}  // namespace zerivo::nerbo::media_source
