/*
 * Turns changes of the model into reports to the inner delegate, holding them back while an edit
 * is open and sending one when it closes.
 */
#include "api/edit/objects/ZanfoBaseFilterController.h"

namespace zanfo {

ZanfoBaseFilterController::ZanfoBaseFilterController(std::shared_ptr<ZanfoBaseFilter> model)
    : model_(std::move(model)),
      weakAnchor_(static_cast<ZanfoBaseFilterUpdateDelegate*>(this),
                  [](ZanfoBaseFilterUpdateDelegate*) {}) {
    // Runs in the body because weakAnchor_ has to exist before the model can take a weak reference
    // to it.
    if (model_) model_->setUpdateDelegate(weakAnchor_);
}

ZanfoBaseFilterController::~ZanfoBaseFilterController() = default;

void ZanfoBaseFilterController::beginEdit() {
    if (isInEditing_) return;
    isInEditing_ = true;
    backupModel_ = model_ ? model_->copy() : nullptr;
}

void ZanfoBaseFilterController::endEdit() {
    if (!isInEditing_) return;
    isInEditing_ = false;
    backupModel_.reset();
    onUpdate();
}

void ZanfoBaseFilterController::cancelEdit() {
    if (!isInEditing_) return;
    isInEditing_ = false;
    // Moved into a local so that backupModel_ is already empty when onUpdate reports, and a
    // receiver may open a new edit from there.
    const std::shared_ptr<ZanfoBaseFilter> backup = std::move(backupModel_);
    if (model_ && backup) model_->cloneFrom(backup.get());
    onUpdate();
}

void ZanfoBaseFilterController::onUpdate() {
    if (std::shared_ptr<ZanfoBaseFilterControllerInnerDelegate> delegate = innerDelegate_.lock()) {
        delegate->onZanfoBaseFilterControllerDidUpdate(*this);
    }
}

void ZanfoBaseFilterController::onZanfoBaseFilterUpdate(ZanfoBaseFilter&, int32_t) {
    if (!isInEditing_) onUpdate();
}

}  // namespace zanfo
