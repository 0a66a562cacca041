#pragma once
// PureColorBorderOption (tag 60): the border a PureColorBorderNode draws around its input. Line
// width and corner radius are fractions of the node width; the rectangle (centre x, centre y,
// width, height) is in fractions of the node with the origin at the top left; a node size with
// both parts above 0 replaces the base width and height as the node's pixel size. The node fits
// its whole input into the rectangle, or, with inputInPlace, shows the part of its input that lies
// under the rectangle where it lies (an input drawn over the whole node, kept unscaled).
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfPureColorBorder = 60;

class PureColorBorderOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(PureColorBorderOption)

    PureColorBorderOption() : Option(kTagOfPureColorBorder) {}
    ~PureColorBorderOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    float lineWidth = 0.0f;
    uint32_t color = 0;  // ARGB, alpha in the top byte
    float cornerRadius = 0.0f;
    uint8_t alphaFlag = 0;  // set: the input's alpha shapes the output
    std::array<float, 4> rect{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 2> nodeSize{0.0f, 0.0f};
    uint8_t inputInPlace = 0;  // set: the input under the rectangle is shown in place
};

}  // namespace zerivo::nerbo
