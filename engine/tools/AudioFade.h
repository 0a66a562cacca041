#pragma once
// A fade-in or fade-out of a stream's audio. A plain value: copy it freely, any thread.

#include <cstdint>

namespace zerivo::nerbo {

struct AudioFade {
    int32_t shape = 0;     // the fade curve kind
    int64_t duration = 0;  // µs

    bool operator==(const AudioFade& other) const {
        return shape == other.shape && duration == other.duration;
    }
    bool operator!=(const AudioFade& other) const { return !(*this == other); }
};

}  // namespace zerivo::nerbo
