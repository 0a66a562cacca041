#pragma once
// AugmentationOption (tag 59): the colour equaliser of one stream. Each value is 0..1, or
// negative for "unchanged" (-1 when new); the stream id names the stream whose loadable node
// registered the quad the equaliser draws over.
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfAugmentation = 59;

class AugmentationOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(AugmentationOption)

    AugmentationOption() : Option(kTagOfAugmentation) {}
    ~AugmentationOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    float brightness = -1.0f;
    float contrast = -1.0f;
    float saturation = -1.0f;
    float sharpness = -1.0f;
    float vignette = -1.0f;
    int32_t streamId = 0;
};

}  // namespace zerivo::nerbo
