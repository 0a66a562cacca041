#pragma once
// AreaScalePlane: shrinks one 8-bit plane by any ratio with exact area weights. Each output
// sample is the mean of the source samples under its footprint, partly covered ones weighted by
// the part they cover (the GL area filter's result, and ffmpeg's "area" scaler's), where libyuv's
// box filter rounds the footprint to whole samples for ratios that are not whole numbers.
// Pure function of its arguments; any thread.

#include <cstdint>

namespace Ob {

// Whether libyuv's box filter is exact from src to dst: a whole-number ratio on both axes.
bool AreaScaleWholeRatio(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// False (nothing written) when a size is not positive or the destination is larger than the
// source on an axis.
bool AreaScalePlane(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                    uint8_t* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight);

}  // namespace Ob
