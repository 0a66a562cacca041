#pragma once
// A voice effect of a stream's audio with its strength. A plain value: copy it freely, any thread.
// Weights compare as floats: 0 equals -0, and a NaN weight makes an effect differ even from itself.

#include <cstdint>

namespace zerivo::nerbo {

struct AudioEffect {
    int32_t type = 0;     // the effect kind
    float weight = 0.0f;  // its strength

    bool operator==(const AudioEffect& other) const {
        return type == other.type && weight == other.weight;
    }
    bool operator!=(const AudioEffect& other) const { return !(*this == other); }
};

}  // namespace zerivo::nerbo
