#pragma once
// BackgroundOption (tag 4): what a BackgroundNode draws: a clear colour and, optionally, an RGBA
// image (straight bytes, imageWidth x imageHeight x 4 of them) filling the window by display
// mode: 0 crop to fill, 1 fit inside, anything else stretch. The pixels are shared with the
// scene model and only read here.
// Ownership and thread contract as Option.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/Color4B.h"

namespace zerivo::nerbo {

class BackgroundOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BackgroundOption)

    BackgroundOption() : Option(kTagOfBackground) {}
    ~BackgroundOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    tolm::Color4B color{0, 0, 0, 255};
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t displayMode = 0;
};

}  // namespace zerivo::nerbo
