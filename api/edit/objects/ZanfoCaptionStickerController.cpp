/*
 * Carries a caption's changes to the connected render service, and its frame animations to the
 * caption first and then to the project recorder. A change report leads to onUpdate, which hands
 * over the whole caption. The service is locked afresh at each use, so once it is gone pushes and
 * records are skipped while the caption itself still changes.
 */
#include "api/edit/objects/ZanfoCaptionStickerController.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoCaptionStickerController::ZanfoCaptionStickerController(
    std::shared_ptr<ZanfoCaptionSticker> caption)
    : ZanfoRenderBaseController(std::move(caption)) {}

std::shared_ptr<ZanfoCaptionStickerController> ZanfoCaptionStickerController::initWithModel(
    std::shared_ptr<ZanfoCaptionSticker> caption) {
    if (!caption) {
        UMB_LOGW("ZanfoCaptionStickerController", "initWithModel: no caption");
        return nullptr;
    }
    return std::make_shared<ZanfoCaptionStickerController>(std::move(caption));
}

std::shared_ptr<ZanfoCaptionSticker> ZanfoCaptionStickerController::captionModel() const {
    // The constructor admits only a caption.
    return std::static_pointer_cast<ZanfoCaptionSticker>(model());
}

void ZanfoCaptionStickerController::onUpdate() {
    std::shared_ptr<ZanfoIStickerRender> render = service();
    if (!render) return;
    std::shared_ptr<ZanfoCaptionSticker> caption = captionModel();
    // Asked before the push, because the engine's update settles the pending text or font change
    // and the answer would be lost afterwards.
    const bool rebuild = caption->nativeNeedRebuild();
    render->updateSticker(caption);
    if (!rebuild) return;
    for (const std::shared_ptr<ZanfoAction>& action : caption->actions()) {
        // nodeId is read after the push, so the actions follow the id the caption has once the
        // engine has taken it.
        if (action) action->setTargetID(caption->nodeId());
    }
}

void ZanfoCaptionStickerController::onZanfoRenderModel(ZanfoRenderModel&, uint64_t,
                                                       const ZanfoRenderValue&,
                                                       const ZanfoRenderValue&) {
    // The change's kind and values are not needed, since updateSticker takes the caption whole.
    if (!isInEditing()) onUpdate();
}

int32_t ZanfoCaptionStickerController::addFrameAnimation(
    const std::shared_ptr<ZanfoAction>& action) {
    const int32_t result = captionModel()->addFrameAnimation(action);
    // An action the caption refuses (a result other than 0) is not recorded, so the project does
    // not list it.
    if (result == 0) onAddAction(action);
    return result;
}

int32_t ZanfoCaptionStickerController::removeFrameAnimation(
    const std::shared_ptr<ZanfoAction>& action) {
    const int32_t result = captionModel()->removeFrameAnimation(action);
    if (result == 0) onRemoveAction(action);
    return result;
}

void ZanfoCaptionStickerController::addPartFrameAnimation(
    const std::shared_ptr<ZanfoPartAction>& partAction) {
    if (!partAction) return;
    // Set before the add, so that the recorder sees the final scope and getAllActionList, which
    // lists scope 0, leaves the action out.
    if (const std::shared_ptr<ZanfoAction>& action = partAction->action()) action->setScope(1);
    addFrameAnimation(partAction->action());
    captionModel()->partActionList().push_back(partAction);
}

void ZanfoCaptionStickerController::removePartFrameAnimation(
    const std::shared_ptr<ZanfoPartAction>& partAction) {
    if (!partAction) return;
    auto& list = captionModel()->partActionList();
    // Compares pointers: every entry for this very object goes, even if it was added twice, while
    // an equal copy stays.
    list.erase(std::remove(list.begin(), list.end(), partAction), list.end());
    removeFrameAnimation(partAction->action());
}

void ZanfoCaptionStickerController::onAddAction(const std::shared_ptr<ZanfoAction>& action) {
    // The cast gives null both for no service and for one that does not record, so one test covers
    // both.
    if (auto recorder = std::dynamic_pointer_cast<ZanfoCaptionStickerService>(service()))
        recorder->proj_addAction(action);
}

void ZanfoCaptionStickerController::onRemoveAction(const std::shared_ptr<ZanfoAction>& action) {
    if (auto recorder = std::dynamic_pointer_cast<ZanfoCaptionStickerService>(service()))
        recorder->proj_deleteAction(action);
}

}  // namespace zanfo
