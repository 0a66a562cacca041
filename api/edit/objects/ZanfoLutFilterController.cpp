/*
 * Checks for a missing model before anything is built, so that a controller made here has a model
 * to work on.
 */
#include "api/edit/objects/ZanfoLutFilterController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

std::shared_ptr<ZanfoLutFilterController> ZanfoLutFilterController::initWithModel(
    std::shared_ptr<ZanfoLutFilter> model) {
    if (!model) {
        UMB_LOGW("ZanfoLutFilterController", "initWithModel: no model");
        return nullptr;
    }
    return std::make_shared<ZanfoLutFilterController>(std::move(model));
}

}  // namespace zanfo
