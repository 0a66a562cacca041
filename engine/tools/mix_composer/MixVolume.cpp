#include "engine/tools/mix_composer/MixVolume.h"

#include <cmath>

namespace zerivo::nerbo {

int32_t MixVolumeIndex(float weight) {
    if (!(weight > 0.0f)) return 0;
    if (weight >= 1.0f) return 10;
    // Each index step is 2 dB: 10 steps of 20 log10(w) / 2.
    const long index = 10 + std::lround(10.0 * std::log10(double(weight)));
    return index < 1 ? 0 : int32_t(index);
}

}  // namespace zerivo::nerbo
