#pragma once
// ViewSizeOption (tag 13): the view fields of ViewOption plus the size of the view an image node
// lays itself out in. The node keeps its old view size unless both values are above 0. The
// canvas makes no node for it. Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/OptionTags.h"
#include "renderer/options/ViewOption.h"

namespace zerivo::nerbo {

class ViewSizeOption : public ViewOption {
  public:
    AVBASE_RTTI_CLASS_ID(ViewSizeOption)

    ViewSizeOption() : ViewOption(kTagOfViewSize) {}
    ~ViewSizeOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    std::array<float, 2> viewSize{0.0f, 0.0f};  // pixels
};

}  // namespace zerivo::nerbo
