#pragma once
// ImageBufferOption (tag 16): an image drawn from the option's own copy of the pixels, rows of
// bytesPerRow bytes (RGBA, at least 4 x pixelWidth; the base's pixel flag tells whether the colour
// is premultiplied). `graffiti` marks the pixels of an edit's paint layer.
// Ownership and thread contract as Option.

#include <cstdint>
#include <vector>

#include "renderer/options/ImageStickerOption.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class ImageBufferOption : public ImageStickerOption {
  public:
    AVBASE_RTTI_CLASS_ID(ImageBufferOption)
    ImageBufferOption() : ImageStickerOption(kTagOfImageBuffer) {}
    ~ImageBufferOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::vector<uint8_t> pixels;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t bytesPerRow = 0;
    uint8_t graffiti = 0;
};

}  // namespace zerivo::nerbo
