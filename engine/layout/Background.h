#pragma once
// Background: the whole picture's background of a BaseLayout (option tag 4), drawn under every
// display of the buffer output while enabled. Made on first use: disabled, opaque black, no
// pixels, display mode 0. Only display -1 (the whole picture) takes a background: other display
// ids answer -1 (setColor logs the asked colour first when the display has a stream layer).
// Thread contract: as BaseLayout (the owner's task thread).

#include <cstdint>

#include "engine/layout/BaseLayout.h"

namespace zerivo::nerbo {

class Background {
  public:
    // RGB as 0xRRGGBB; enables the background. 0, or -1.
    static int32_t setColor(BaseLayout& layout, uint32_t rgb, int32_t displayId);
    // 0 and 1 as given, any other value 2. 0, or -1.
    static int32_t setDisplayMode(BaseLayout& layout, uint32_t mode, int32_t displayId);
    // Keeps a packed RGBA copy of width x height pixels read at `bytesPerRow`; enables the
    // background. -1 (with an error line, nothing changed) for null pixels, a size below 1, rows
    // shorter than width x 4 bytes or a copy above 1 GiB.
    static int32_t setBuffer(BaseLayout& layout, const uint8_t* pixels, int32_t width,
                             int32_t height, int32_t bytesPerRow, int32_t displayId);
    // Deletes the background; the next set makes a new, disabled one. 0, or -1.
    static int32_t clear(BaseLayout& layout, int32_t displayId);
};

}  // namespace zerivo::nerbo
