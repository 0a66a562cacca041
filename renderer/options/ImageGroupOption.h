#pragma once
// ImageGroupOption (tag 25): a group drawing its children with depth testing while depthTest is
// set, placed by centre (0..1, top-left origin), size, rotation (radians) and scale. Derived
// options (the caption box) add their own fields. Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class ImageGroupOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ImageGroupOption)
    explicit ImageGroupOption(int32_t tag = kTagOfImageGroup) : Option(tag) {}
    ~ImageGroupOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t depthTest = 1;
    float centerX = 0.5f, centerY = 0.5f;
    float sizeX = 1, sizeY = 1;
    float rotation = 0;
    float scale = 1;
};

}  // namespace zerivo::nerbo
