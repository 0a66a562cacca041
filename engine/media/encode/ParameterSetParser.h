#pragma once
// The parameter-set parsers of the slice parser: H.264 SPS and PPS, H.265 SPS and PPS, each read
// only as far as the values that slice headers depend on. Each takes the bytes of one unit after
// its NAL header (one byte for H.264, two for H.265), still escaped; it unescapes them itself.
// Any failed read, and any value outside the range the standards allow where a wrong value would
// break later reading (frame_num and POC lengths, the short-term set table, the coding-tree size),
// gives none. Pure functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/media/encode/PpsInfo.h"
#include "engine/media/encode/SpsInfo.h"

namespace zerivo::nerbo {

std::optional<SpsInfo> parseSps(const uint8_t* data, size_t size);
std::optional<PpsInfo> parsePps(const uint8_t* data, size_t size);
std::optional<SpsInfo> parseH265Sps(const uint8_t* data, size_t size);
std::optional<PpsInfo> parseH265Pps(const uint8_t* data, size_t size);

}  // namespace zerivo::nerbo
