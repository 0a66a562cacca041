/*
 * Wraps one image sticker in a controller and hands it back under its own type. The null check
 * sits in initWithImage, because the constructor passes its argument straight on to the base.
 */
#include "api/edit/objects/ZanfoImageStickerController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoImageStickerController::ZanfoImageStickerController(std::shared_ptr<ZanfoImageSticker> sticker)
    : ZanfoStickerController(std::move(sticker)) {}

std::shared_ptr<ZanfoImageStickerController> ZanfoImageStickerController::initWithImage(
    std::shared_ptr<ZanfoImageSticker> sticker) {
    if (!sticker) {
        UMB_LOGW("ZanfoImageStickerController", "initWithImage: no sticker");
        return nullptr;
    }
    return std::make_shared<ZanfoImageStickerController>(std::move(sticker));
}

// The result shares ownership, so the sticker outlives the controller while a caller holds it.
std::shared_ptr<ZanfoImageSticker> ZanfoImageStickerController::image() const {
    // The constructor admits only this kind.
    return std::static_pointer_cast<ZanfoImageSticker>(model());
}

}  // namespace zanfo
