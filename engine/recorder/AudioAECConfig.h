#pragma once
// The echo-cancellation pairing of two audio sources of a multi-source recording: the source whose
// sound is cancelled (`first`) and the reference source (`second`). A plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct AudioAECConfig {
    int32_t first = -1;
    int32_t second = -1;
    bool flag = false;
};

}  // namespace zerivo::nerbo
