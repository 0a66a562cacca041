#pragma once
// MixVolumeIndex: the audio process's stream volume index (0 silent, 1 to 10 in 2 dB steps, 10
// unity) nearest to a linear mix weight. Weights at or above 1 give 10; weights more than 19 dB
// down (and 0, negative or NaN) give 0.

#include <cstdint>

namespace zerivo::nerbo {

int32_t MixVolumeIndex(float weight);

}  // namespace zerivo::nerbo
