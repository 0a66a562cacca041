#pragma once
// PureColorBorder: the solid border (option tag 60) of one BaseLayout display. A display with a
// border is placed by it in the buffer output (instead of its placement action).
// Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>

#include "engine/layout/BaseLayout.h"

namespace zerivo::nerbo {

class PureColorBorder {
  public:
    static constexpr int32_t kNoDisplay = -4;

    // 0, or kNoDisplay (warning) for a display that was not created.
    static int32_t set(BaseLayout& layout, int32_t displayId, uint32_t color, float borderWidth,
                       float cornerRadius);
    // 0, or kNoDisplay when the display has no border.
    static int32_t remove(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
