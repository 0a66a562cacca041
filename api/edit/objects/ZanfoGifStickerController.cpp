/*
 * Wraps a gif sticker in the general sticker controller and gives it back under its own type. Use
 * initWithGif to create one, since the null check is there and not in the constructor.
 */
#include "api/edit/objects/ZanfoGifStickerController.h"

#include "engine/core/log/UmbLog.h"

namespace zanfo {

ZanfoGifStickerController::ZanfoGifStickerController(std::shared_ptr<ZanfoGifSticker> sticker)
    : ZanfoStickerController(std::move(sticker)) {}

std::shared_ptr<ZanfoGifStickerController> ZanfoGifStickerController::initWithGif(
    std::shared_ptr<ZanfoGifSticker> sticker) {
    if (!sticker) {
        UMB_LOGW("ZanfoGifStickerController", "initWithGif: no sticker");
        return nullptr;
    }
    return std::make_shared<ZanfoGifStickerController>(std::move(sticker));
}

// The cast has no run-time check, so the model must stay a ZanfoGifSticker.
std::shared_ptr<ZanfoGifSticker> ZanfoGifStickerController::gif() const {
    // The constructor admits only this kind.
    return std::static_pointer_cast<ZanfoGifSticker>(model());
}

}  // namespace zanfo
