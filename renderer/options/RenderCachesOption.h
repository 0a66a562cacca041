#pragma once
// RenderCachesOption (tag 62): the option of a RenderCachesNode; it has the base fields only.
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

inline constexpr int32_t kTagOfRenderCaches = 62;

class RenderCachesOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(RenderCachesOption)

    RenderCachesOption() : Option(kTagOfRenderCaches) {}
    ~RenderCachesOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;
};

}  // namespace zerivo::nerbo
