#pragma once
// BitmapImageOption (tag 21): an image whose pixels a bitmap provider draws when the option is
// applied. The pixel size is (scale base, or window size x fraction when the base is 0) x fraction
// per side; the quad has the fractions as its size, a centre (0..1, top-left origin) and a
// rotation (radians). Ownership and thread contract as Option; the provider is shared.

#include <cstdint>
#include <memory>

#include "renderer/options/BitmapProvider.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class BitmapImageOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BitmapImageOption)
    BitmapImageOption() : Option(kTagOfBitmapImage) {}
    ~BitmapImageOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t actionsEnabled = 1;
    std::shared_ptr<BitmapProvider> provider;
    float widthFraction = 0;
    float heightFraction = 0;
    int32_t scaleBaseWidth = 0;
    int32_t scaleBaseHeight = 0;
    float centerX = 0.5f, centerY = 0.5f;
    float rotation = 0;
};

}  // namespace zerivo::nerbo
