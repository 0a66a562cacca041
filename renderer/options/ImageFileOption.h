#pragma once
// ImageFileOption (tags 17 and 18): an image drawn from a picture file (PNG or JPEG).
// Ownership and thread contract as Option.

#include <cstdint>
#include <string>

#include "renderer/options/ImageStickerOption.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class ImageFileOption : public ImageStickerOption {
  public:
    AVBASE_RTTI_CLASS_ID(ImageFileOption)
    explicit ImageFileOption(int32_t tag = kTagOfImageFile) : ImageStickerOption(tag) {}
    ~ImageFileOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::string path;
};

}  // namespace zerivo::nerbo
