#pragma once
// Stream tools over Annex B and length-prefixed H.264/HEVC data. Synchronous, no shared state;
// every read stays inside [data, data + size).

#include <cstdint>

namespace zerivo::nerbo {

// Offset of the n-th start code (n from 1; 00 00 00 01 tested before 00 00 01 at each offset, the
// next search starting right after a match); -1 when the data ends first, 0 when n is below 1.
int32_t FindNaluPos(const uint8_t* data, int32_t size, int32_t n);

// For data that begins with a 4-byte start code and a unit: the unit's length, up to the next
// 00 00 00 01 found at an offset from 4 to size - 5; -1 when there is none.
int32_t FindSpsSize(const uint8_t* data, int32_t size);

// Rewrites 4-byte big-endian length prefixes into 00 00 00 01 in place. Stops (with an error
// line) at a length of 0 or below; data of fewer than 5 bytes is left alone.
void RtpToAnnexB(uint8_t* data, int32_t size);

}  // namespace zerivo::nerbo
