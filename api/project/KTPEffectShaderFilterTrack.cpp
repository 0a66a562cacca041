#include "api/project/KTPEffectShaderFilterTrack.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

std::shared_ptr<KTPEffectShaderFilterTrack>
KTPEffectShaderFilterTrack::initWithZanfoFilterController(
    const std::shared_ptr<ZanfoShaderFilterController>& controller) {
    if (!controller) {
        UMB_LOGW("KTPEffectShaderFilterTrack", "initWithZanfoFilterController: no controller");
        return nullptr;
    }
    auto track = std::make_shared<KTPEffectShaderFilterTrack>();
    track->updateWithZanfoFilterController(controller);
    return track;
}

void KTPEffectShaderFilterTrack::updateWithZanfoFilterController(
    const std::shared_ptr<ZanfoShaderFilterController>& controller) {
    if (!controller) {
        UMB_LOGW("KTPEffectShaderFilterTrack", "updateWithZanfoFilterController: no controller");
        return;
    }
    nativeFilterController_ = controller;
    std::optional<std::string> path =
        controller->model() ? controller->model()->path() : std::nullopt;
    source()->setPath(path);
    if (!nativeEffectFilter()) setNativeEffectFilter(std::make_shared<ZanfoEffectFilter>());
    nativeEffectFilter()->setPath(path);
}

}  // namespace zanfo
