#pragma once
// LutOption (tag 63): the lookup picture's path and the intensity of the lookup node (0.5 by
// default). Ownership and thread contract as Option.

#include <cstdint>
#include <string>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfLut = 63;

class LutOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(LutOption)

    LutOption() : Option(kTagOfLut) {}
    ~LutOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint64_t value0 = 0;
    uint64_t value1 = 0;
    uint8_t flag = 1;
    std::string lutPath;
    float intensity = 0.5f;
};

}  // namespace zerivo::nerbo
