#pragma once
// ViewOption (tag 15): new placement for the frame-animation node already made for the action:
// position, size and rotation (the node's scale becomes 1). The canvas makes no node for it.
// ViewSizeOption (tag 13) adds the view size an image node lays itself out in.
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class ViewOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(ViewOption)

    ViewOption() : Option(kTagOfView) {}
    ~ViewOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t actionsEnabled = 1;
    std::array<float, 2> position{0.0f, 0.0f};  // centre, as the node's placement takes it
    std::array<float, 2> size{0.0f, 0.0f};
    float rotation = 0.0f;  // radians

  protected:
    explicit ViewOption(int32_t tag) : Option(tag) {}
};

}  // namespace zerivo::nerbo
