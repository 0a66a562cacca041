#pragma once
// CompositeImageOption (tag 26): a caption group (as ImageGroupOption) over a background box: the
// box's colour (RGBA components 0 to 1) and inset (fractions of the node cut from each side), and
// the border drawn around it: line width and corner radius as fractions of the node width, colour
// (ARGB, alpha in the top byte), alpha flag, the rectangle (centre x, centre y, width, height in
// fractions of the node, top-left origin) and the node's size in pixels.
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/ImageGroupOption.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfCompositeImage = 26;

class CompositeImageOption : public ImageGroupOption {
  public:
    AVBASE_RTTI_CLASS_ID(CompositeImageOption)

    CompositeImageOption() : ImageGroupOption(kTagOfCompositeImage) {}
    ~CompositeImageOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::array<float, 4> fillColor{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 2> inset{0.0f, 0.0f};

    float lineWidth = 0.0f;
    uint32_t borderColor = 0;
    float cornerRadius = 0.0f;
    uint8_t alphaFlag = 0;
    std::array<float, 4> rect{0.5f, 0.5f, 1.0f, 1.0f};
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
};

}  // namespace zerivo::nerbo
