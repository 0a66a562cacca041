/*
 * Ties a video controller to the sticker manager of the same source. Construction links the
 * manager to the controller's video info, and each later layout change is passed on as the
 * manager's display size, so sticker placement follows the layout. Face points go straight through
 * to the manager.
 */
#include "api/record/TesqoNativeRecorderVideoSourceController.h"

#include "api/record/ZanfoRecordLog.h"

namespace zanfo {

std::shared_ptr<TesqoNativeRecorderVideoSourceController>
TesqoNativeRecorderVideoSourceController::initWithVideoController(
    std::shared_ptr<NativeController> controller,
    std::shared_ptr<zerivo::nerbo::StickerManager> stickerManager) {
    if (!controller || !stickerManager) {
        ZANFO_RECORD_LOGE(
            "a recorder video controller needs an engine controller and a sticker "
            "manager (controller %d, manager %d)",
            controller != nullptr, stickerManager != nullptr);
        return nullptr;
    }
    return std::make_shared<TesqoNativeRecorderVideoSourceController>(
        Token{}, std::move(controller), std::move(stickerManager));
}

TesqoNativeRecorderVideoSourceController::TesqoNativeRecorderVideoSourceController(
    Token token, std::shared_ptr<NativeController> controller,
    std::shared_ptr<zerivo::nerbo::StickerManager> stickerManager)
    : TesqoNativeVideoSourceController(token, std::move(controller)),
      stickerManager_(TesqoNativeStickerManager::initWithNativeModel(std::move(stickerManager))) {
    // The base class is already constructed here, so info() can be called. The manager builds its
    // coordinate system from this info; setLayout supplies the display size afterwards.
    if (stickerManager_) stickerManager_->setFaceVideoInfo(info());
}

void TesqoNativeRecorderVideoSourceController::setLayout(
    const std::shared_ptr<const ZanfoVideoRecordLayoutParam>& layout) {
    TesqoNativeVideoSourceController::setLayout(layout);
    if (stickerManager_) stickerManager_->setDisplaySize(layout ? layout->size() : ZanfoSize{});
}

bool TesqoNativeRecorderVideoSourceController::addFacePoint(const ZanfoFacePoint& point,
                                                            int32_t stickerId) {
    // Without a manager the answer is false, the same as for a point that was not placed.
    return stickerManager_ && stickerManager_->addFacePoint(point, stickerId);
}

}  // namespace zanfo
