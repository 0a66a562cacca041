/*
 * Mirrors one sticker into its renderer and keeps it off the renderer while an edit is open.
 * Change reports enter at onUpdateTypes, which filters them and passes them to onUpdate for the
 * push. The service is locked afresh for each use, so once the renderer is gone the calls to it
 * are skipped.
 */
#include "api/edit/objects/ZanfoStickerController.h"

#include "api/edit/objects/ZanfoActionNotifications.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoStickerController::ZanfoStickerController(std::shared_ptr<ZanfoSticker> sticker)
    : ZanfoRenderBaseController(std::move(sticker)) {}

std::shared_ptr<ZanfoStickerController> ZanfoStickerController::initWithSticker(
    std::shared_ptr<ZanfoSticker> sticker) {
    if (!sticker) {
        UMB_LOGW("ZanfoStickerController", "initWithSticker: no sticker");
        return nullptr;
    }
    return std::make_shared<ZanfoStickerController>(std::move(sticker));
}

std::shared_ptr<ZanfoSticker> ZanfoStickerController::sticker() const {
    // The constructor admits only a sticker.
    return std::static_pointer_cast<ZanfoSticker>(model());
}

void ZanfoStickerController::beginEdit() {
    if (isInEditing()) return;
    // The base call comes first so that the backup is taken before the service touches the
    // sticker.
    ZanfoRenderBaseController::beginEdit();
    if (auto render = service()) render->removeSticker(sticker());
}

void ZanfoStickerController::endEdit() {
    if (!isInEditing()) return;
    ZanfoRenderBaseController::endEdit();
    if (auto render = service()) render->addSticker(sticker());
}

void ZanfoStickerController::cancelEdit() {
    if (!isInEditing()) return;
    // The backup holds the node the sticker had at beginEdit, which the service has taken off
    // since: keep what the service left, so that no request names that node again.
    const int32_t shownNode = sticker()->nodeId();
    restoring_ = true;
    ZanfoRenderBaseController::cancelEdit();
    // Must be cleared before the onUpdate below, which would otherwise return without pushing.
    restoring_ = false;
    sticker()->setNodeId(shownNode);
    // This one push stands in for the reports held back during the restore, and it follows
    // setNodeId so that it carries the right node.
    onUpdate();
    if (auto render = service()) render->addSticker(sticker());
}

void ZanfoStickerController::connect(const std::shared_ptr<ZanfoIStickerRender>& service) {
    service_ = service;
    ZanfoRenderBaseController::connect(service);
}

void ZanfoStickerController::disconnect() {
    // Cleared before the base disconnects, so a push made during that call would find no service.
    service_.reset();
    ZanfoRenderBaseController::disconnect();
}

void ZanfoStickerController::onUpdate() {
    if (restoring_) return;
    if (auto render = service()) render->updateSticker(sticker());
}

void ZanfoStickerController::onUpdateTypes(uint64_t types) {
    // A report of 0x40 shares no bit with 0x1bc and is dropped; 0x44 shares 0x04 and is pushed.
    if (isInEditing() || !(types & kRendererChangeMask)) return;
    onUpdate();
}

int32_t ZanfoStickerController::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    // The target is set before the list is checked, so an action refused as already listed is
    // aimed at the current node too.
    if (action) action->setTargetID(sticker()->nodeId());
    const int32_t result = sticker()->addFrameAnimation(action);
    // Posted once the list has changed, so a listener that reads the sticker's actions finds the
    // new one there.
    if (result == 0) ZanfoPostActionNotification(kNotificationAddAction, action);
    return result;
}

int32_t ZanfoStickerController::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    const int32_t result = sticker()->removeFrameAnimation(action);
    if (result == 0) ZanfoPostActionNotification(kNotificationRemoveAction, action);
    return result;
}

}  // namespace zanfo
