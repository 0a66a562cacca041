#pragma once
// ImageStickerInfo: a still sticker, drawn from its own pixels (StickerImageBuffer, RGBA) when
// it has them, else from the image file at resourcePath. updateOption reuses the action's option
// of the matching tag (16 pixels, 17 file) or makes one, fills placement and records it. The
// pixels are copied with rows of 4 x width bytes; a buffer with shorter rows (or without pixels)
// or past 1 GiB of copy is refused with an error line and the option given is answered unchanged.
// Thread contract: not locked; the sticker manager guards it.

#include <cstdint>
#include <memory>

#include "engine/model/StickerInfo.h"

namespace zerivo::nerbo {

struct StickerImageBuffer {
    const uint8_t* pixels = nullptr;  // owned by the application while the buffer lives
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
};

class ImageStickerInfo : public StickerInfo {
  public:
    AVBASE_RTTI_CLASS_ID(ImageStickerInfo)

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    std::shared_ptr<StickerImageBuffer> buffer;
};

}  // namespace zerivo::nerbo
