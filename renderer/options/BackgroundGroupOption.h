#pragma once
// BackgroundGroupOption (group option of tag 22): the time ranges in which a stream is shown
// fitted over a blurred copy of itself, each with its blur radius. Ranges are half-open
// [start, end) in microseconds; sequence numbers count from 0.
// Ownership and thread contract as Option.

#include <cstdint>
#include <vector>

#include "renderer/options/GroupOption.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

struct BlurRange {
    int64_t start = 0;
    int64_t end = 0;
    uint32_t sequence = 0;
    float radius = 0.0f;
    bool operator==(const BlurRange&) const = default;
};

class BackgroundGroupOption : public GroupOption {
  public:
    AVBASE_RTTI_CLASS_ID(BackgroundGroupOption)

    BackgroundGroupOption() : GroupOption(kTagOfGroupBackground) {}
    ~BackgroundGroupOption() override;
    void* RTTI_CastTo(uint64_t clsId) override;

    std::vector<BlurRange> blurRanges;
};

}  // namespace zerivo::nerbo
