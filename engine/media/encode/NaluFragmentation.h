#pragma once
// NaluFragmentation: where each NAL unit of an Annex B access unit lies: the offset of its first
// byte after the start code and its length without the start code, with a time difference and a
// payload type (both 0) per unit. A plain value handed to the caller, who owns it.

#include <cstdint>
#include <vector>

namespace zerivo::nerbo {

struct NaluFragmentation {
    uint16_t count = 0;
    std::vector<uint64_t> offset;
    std::vector<uint64_t> length;
    std::vector<uint16_t> timeDiff;
    std::vector<uint8_t> payloadType;
};

}  // namespace zerivo::nerbo
