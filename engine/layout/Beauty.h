#pragma once
// Beauty: the beauty effect (option tag 28) of one BaseLayout display, after its custom render in
// the display's chain. Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>

#include "engine/layout/BaseLayout.h"

namespace zerivo::nerbo {

class Beauty {
  public:
    // Makes the action on first use (a new option) or writes the level into the existing one.
    static void setLevel(BaseLayout& layout, uint32_t level, int32_t displayId);
    static void remove(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
