/*
 * Computes how many bytes a raw frame takes from its layout code and dimensions, with 0 standing
 * for every refused request as well as for an empty frame.
 */
#include "engine/media/encode/FrameBufferSize.h"

#include <limits>

namespace zerivo::nerbo {

int32_t FrameBufferSize(int32_t code, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return 0;
    const int64_t w = width;
    const int64_t h = height;
    int64_t size = 0;
    switch (code) {
        case 1:
        case 2:
        case 10:
        case 13:
        case 14:
            // Chroma rounds up on odd sizes: 3 x 3 gives 9 + 2 x 4 = 17, and 1280 x 720 gives
            // 921600 + 360 x 1280 = 1382400.
            size = w * h + ((h + 1) / 2) * ((w + 1) & ~int64_t{1});
            break;
        case 3:
            size = w * h * 3;
            break;
        case 4:
        case 5:
        case 15:
        case 16:
            size = w * h * 4;
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
            size = w * h * 2;
            break;
        default:
            return 0;
    }
    if (size > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(size);
}

}  // namespace zerivo::nerbo
