/*
 * Makes itself the model's delegate and passes the model's merged reports on to onUpdateTypes,
 * except while an edit is open; closing the edit runs onUpdate on the whole model.
 */
#include "api/edit/objects/ZanfoRenderBaseController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoRenderBaseController::ZanfoRenderBaseController(std::shared_ptr<ZanfoRenderModel> model)
    : model_(std::move(model)),
      weakAnchor_(static_cast<ZanfoRenderModelDelegate*>(this), [](ZanfoRenderModelDelegate*) {}) {
    if (model_) model_->setRenderParamDelegate(weakAnchor_);
}

ZanfoRenderBaseController::~ZanfoRenderBaseController() = default;

std::shared_ptr<ZanfoRenderBaseController> ZanfoRenderBaseController::initWithModel(
    std::shared_ptr<ZanfoRenderModel> model) {
    if (!model) {
        UMB_LOGW("ZanfoRenderBaseController", "initWithModel: no model");
        return nullptr;
    }
    return std::make_shared<ZanfoRenderBaseController>(std::move(model));
}

void ZanfoRenderBaseController::beginEdit() {
    if (isInEditing_) return;
    isInEditing_ = true;
    backupModel_ = model_ ? model_->copy() : nullptr;
}

void ZanfoRenderBaseController::endEdit() {
    if (!isInEditing_) return;
    isInEditing_ = false;
    // Runs before the copy is dropped, so a subclass can still compare the model with
    // backupModel() here.
    onUpdate();
    backupModel_.reset();
}

void ZanfoRenderBaseController::cancelEdit() {
    if (!isInEditing_) return;
    isInEditing_ = false;
    // A model that gives no copy (a template that no longer reads) stays as edited.
    if (model_ && backupModel_) model_->cloneFrom(*backupModel_);
    onUpdate();
    backupModel_.reset();
}

void ZanfoRenderBaseController::onZanfoRenderModel(ZanfoRenderModel&, uint64_t changeTypes) {
    if (!isInEditing_) onUpdateTypes(changeTypes);
}

}  // namespace zanfo
