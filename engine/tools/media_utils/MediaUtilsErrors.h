#pragma once
// Result codes of the media utility functions besides the demuxer's, the muxer's and the
// stitcher's own, which pass through unchanged.

#include <cstdint>

namespace zerivo::nerbo {

inline constexpr int32_t kMediaUtilsNullPath =
    -20003003;  // null path, or an output that is an input
inline constexpr int32_t kMediaUtilsInvalidSize = -20003009;
inline constexpr int32_t kMediaUtilsNullHandle = -20003012;

inline constexpr int32_t kThumbnailsNoPacket = -20007001;
inline constexpr int32_t kThumbnailsConvertSetup = -20007002;
inline constexpr int32_t kThumbnailsConvert = -20007003;
inline constexpr int32_t kThumbnailsDecoder = -20007004;
inline constexpr int32_t kThumbnailsTimeOut = -20007005;
inline constexpr int32_t kThumbnailsStarted = -20007008;

inline constexpr int32_t kVideoDubNoStream = -2;
inline constexpr int32_t kVideoDubBadRange = -3;
inline constexpr int32_t kVideoDubCancelled = -5;

// Thumbnail sides above this are refused.
inline constexpr int32_t kThumbnailsMaxSide = 16384;

}  // namespace zerivo::nerbo
