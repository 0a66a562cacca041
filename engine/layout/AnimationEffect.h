#pragma once
// AnimationEffect: the animation effects (option tags 40 to 45) of one BaseLayout display, drawn
// in adding order by the display's animation filter group (kind 1, sized to the output). The
// group goes with its last effect. Removed effects are deleted.
// Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/layout/BaseLayout.h"

namespace tolm {
class CustomizedParam;
}  // namespace tolm

namespace zerivo::nerbo {

class AnimationEffect {
  public:
    using Params = std::vector<std::shared_ptr<tolm::CustomizedParam>>;

    // With an option: adds an effect (its id to `outId`); another tag is refused with a warning.
    // Without: removes the effect whose id `outId` holds.
    static void apply(BaseLayout& layout, uint32_t* outId, std::shared_ptr<Option> option,
                      int32_t displayId);
    static void remove(BaseLayout& layout, uint32_t actionId, int32_t displayId);
    // Replaces the effect's parameter record; false when the display or the id is missing.
    static bool setParams(BaseLayout& layout, uint32_t actionId, std::shared_ptr<Params> params,
                          int32_t displayId);
    static void removeAll(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
