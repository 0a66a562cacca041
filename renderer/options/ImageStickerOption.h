#pragma once
// ImageStickerOption: the placement shared by the image options (tags 16, 17, 18): centre (0..1,
// top-left origin), size, rotation (radians) and the premultiplied-alpha byte of the pixels.
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class ImageStickerOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ImageStickerOption)
    explicit ImageStickerOption(int32_t tag) : Option(tag) {}
    ~ImageStickerOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t actionsEnabled = 1;
    float centerX = 0, centerY = 0, stickerWidth = 0, stickerHeight = 0, rotation = 0;
    uint8_t pixelFlag = 1;  // premultiplied alpha
    uint32_t unused = 0;
};

}  // namespace zerivo::nerbo
