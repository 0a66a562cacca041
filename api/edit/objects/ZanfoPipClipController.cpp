#include "api/edit/objects/ZanfoPipClipController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoPipClipController::ZanfoPipClipController(std::shared_ptr<ZanfoPipClip> clip)
    : ZanfoRenderBaseController(std::move(clip)) {}

std::shared_ptr<ZanfoPipClipController> ZanfoPipClipController::initWithClip(
    std::shared_ptr<ZanfoPipClip> clip) {
    if (!clip) {
        UMB_LOGW("ZanfoPipClipController", "initWithClip: no clip");
        return nullptr;
    }
    return std::make_shared<ZanfoPipClipController>(std::move(clip));
}

std::shared_ptr<ZanfoPipClip> ZanfoPipClipController::clip() const {
    // The constructor admits only a clip.
    return std::static_pointer_cast<ZanfoPipClip>(model());
}

}  // namespace zanfo
