#pragma once
// Effect: the filter of one BaseLayout display (the caller's filter option; its tag is not
// tested), after the beauty effect in the display's chain.
// Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>
#include <memory>

#include "engine/layout/BaseLayout.h"

namespace zerivo::nerbo {

class Effect {
  public:
    // With an option: sets it on the display's filter action (made on first use; its id to
    // `outId`). Without: deletes the filter.
    static void applyFilter(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                            int32_t displayId);
    static void removeFilter(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
