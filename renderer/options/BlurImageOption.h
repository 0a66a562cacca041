#pragma once
// BlurImageOption (tag 39): the picture the blur image node fades in over its blurred input, with
// its position and size (normalised device coordinates) and rotation (radians). Ownership and
// thread contract as Option.

#include <cstdint>
#include <string>

#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

class BlurImageOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BlurImageOption)

    BlurImageOption() : Option(kTagOfBlurImage) {}
    ~BlurImageOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t flag = 1;
    std::string imagePath;
    float positionX = 0.0f;
    float positionY = 0.0f;
    float sizeX = 2.0f;
    float sizeY = 2.0f;
    float rotation = 0.0f;
};

}  // namespace zerivo::nerbo
