#pragma once
// BeautyOption (tag 28): the beauty level; the node takes 0 to 100 (0: a plain copy).
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfBeauty = 28;

class BeautyOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BeautyOption)

    BeautyOption() : Option(kTagOfBeauty) {}
    ~BeautyOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint32_t level = 0;
};

}  // namespace zerivo::nerbo
