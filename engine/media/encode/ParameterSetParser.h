#pragma once
// The parameter-set parsers of the slice parser: H.264 SPS and PPS, H.265 SPS and PPS, each kept
// only as far as the values that slice headers depend on. Each takes the bytes of one unit after
// its NAL header (one byte for H.264, two for H.265), still escaped; it unescapes them itself.
// The H.264 sets are read by the container's H.264 reader: an SPS it refuses, one that runs past
// its end or one that sends scaling lists gives none; a PPS is read without its SPS, as far as
// redundant_pic_cnt_present_flag. For H.265, any failed read, and any value outside the range the
// standard allows where a wrong value would break later reading (the POC length, the short-term
// set table, the coding-tree size), gives none. Pure functions; thread-safe.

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
