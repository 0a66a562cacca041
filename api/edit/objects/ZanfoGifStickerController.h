#pragma once
// The controller of one gif sticker (ZanfoStickerController.h), answering its model as the
// ZanfoGifSticker it is. Not thread-safe. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoStickerController.h"

namespace zanfo {

class ZanfoGifStickerController : public ZanfoStickerController {
  public:
    explicit ZanfoGifStickerController(std::shared_ptr<ZanfoGifSticker> sticker);
    // A controller of the sticker; nothing (with a log line) without a sticker.
    static std::shared_ptr<ZanfoGifStickerController> initWithGif(
        std::shared_ptr<ZanfoGifSticker> sticker);

    std::shared_ptr<ZanfoGifSticker> gif() const;
};

}  // namespace zanfo
