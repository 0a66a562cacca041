#pragma once
// GifContainerOption (tag 27): a caption's bubble animation for a GifContainerNode: the embedded
// animated picture (its frames and time sections; the container fills itself with it, so its own
// placement is not read) and the container's placement: centre (0..1, top-left origin), size,
// rotation (radians) and scale. Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/GifOption.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfGifContainer = 27;

class GifContainerOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(GifContainerOption)

    GifContainerOption() : Option(kTagOfGifContainer) {}
    ~GifContainerOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    GifOption gif;
    uint8_t actionsEnabled = 1;
    std::array<float, 2> position{0.5f, 0.5f};
    std::array<float, 2> size{1.0f, 1.0f};
    float rotation = 0.0f;
    float scale = 1.0f;
};

}  // namespace zerivo::nerbo
