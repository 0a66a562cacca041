/*
 * Guards the making of a shader filter controller: a null model is logged and answered with null,
 * before the constructor is reached.
 */
#include "api/edit/objects/ZanfoShaderFilterController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

std::shared_ptr<ZanfoShaderFilterController> ZanfoShaderFilterController::initWithModel(
    std::shared_ptr<ZanfoShaderFilter> model) {
    if (!model) {
        UMB_LOGW("ZanfoShaderFilterController", "initWithModel: no model");
        return nullptr;
    }
    return std::make_shared<ZanfoShaderFilterController>(std::move(model));
}

}  // namespace zanfo
