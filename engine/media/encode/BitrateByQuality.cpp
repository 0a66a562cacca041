/*
 * Picks a base rate by picture size and raises it with the distance of quality from 5, in either
 * direction.
 */
#include "engine/media/encode/BitrateByQuality.h"

#include <cstdlib>

namespace zerivo::nerbo {

int32_t CalcBitrateByQuality(int32_t quality, int64_t width, int64_t height) {
    const int64_t pixels = width * height;
    int32_t base = 1500;
    if (pixels <= 27648) {
        base = 50;
    } else if (pixels <= 76800) {
        base = 120;
    } else if (pixels <= 172800) {
        base = 240;
    } else if (pixels <= 259680) {
        base = 500;
    } else if (pixels <= 518400) {
        base = 800;
    } else if (pixels <= 921600) {
        base = 1200;
    }
    // 64-bit before the absolute value: |INT32_MIN - 5| does not fit 32 bits.
    const float factor = float(std::llabs(int64_t(quality) - 5)) * 0.5f + 1.0f;
    // 1280x720 is 921600 pixels, base 1200; quality 7 gives factor 2, so 2400.
    const float kbps = factor * float(base);
    // Capped while still a float, since converting an out-of-range float is undefined.
    return kbps >= 2147483647.0f ? 2147483647 : int32_t(kbps);
}

}  // namespace zerivo::nerbo
