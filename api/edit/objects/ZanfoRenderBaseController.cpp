#include "api/edit/objects/ZanfoRenderBaseController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoRenderBaseController::ZanfoRenderBaseController(std::shared_ptr<ZanfoRenderModel> model)
    : model_(std::move(model)) {}

std::shared_ptr<ZanfoRenderBaseController> ZanfoRenderBaseController::initWithModel(
    std::shared_ptr<ZanfoRenderModel> model) {
    if (!model) {
        UMB_LOGW("ZanfoRenderBaseController", "initWithModel: no model");
        return nullptr;
    }
    return std::make_shared<ZanfoRenderBaseController>(std::move(model));
}

}  // namespace zanfo
