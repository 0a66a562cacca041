#pragma once
// GroupOption: the option of a plain node group (group type 0). It has the base fields only:
// the group's time range and visibility; the tag is that of a plain option unless told.
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class GroupOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(GroupOption)

    explicit GroupOption(int32_t tag = kTagOfPlain) : Option(tag) {}
    ~GroupOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;
};

}  // namespace zerivo::nerbo
