#pragma once
// ChainGroupOption: the option of a chain group (group type 1): the base fields (time range,
// visibility) and the mode byte the canvas hands to the group right after making it (0 chains
// every active member, any other value runs only the last active member).
// Ownership and thread contract as Option.

#include <cstdint>

#include "renderer/options/GroupOption.h"

namespace zerivo::nerbo {

class ChainGroupOption : public GroupOption {
  public:
    AVBASE_RTTI_CLASS_ID(ChainGroupOption)

    explicit ChainGroupOption(int32_t tag = kTagOfPlain) : GroupOption(tag) {}
    ~ChainGroupOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t mode = 1;
};

}  // namespace zerivo::nerbo
