#pragma once
// The controller of one image sticker (ZanfoStickerController.h), answering its model as the
// ZanfoImageSticker it is. Not thread-safe. Held by std::shared_ptr.

#include <memory>

#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoStickerController.h"

namespace zanfo {

class ZanfoImageStickerController : public ZanfoStickerController {
  public:
    explicit ZanfoImageStickerController(std::shared_ptr<ZanfoImageSticker> sticker);
    // A controller of the sticker; nothing (with a log line) without a sticker.
    static std::shared_ptr<ZanfoImageStickerController> initWithImage(
        std::shared_ptr<ZanfoImageSticker> sticker);

    std::shared_ptr<ZanfoImageSticker> image() const;
};

}  // namespace zanfo
