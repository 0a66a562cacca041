#pragma once
// Bilinear scaling of four-byte pixels, each byte scaled on its own (any byte order; premultiply
// first when alpha is straight). The filter is ffmpeg's "bilinear": pixel centres aligned, a
// triangle one source pixel wide when enlarging and one destination pixel wide (in source
// pixels) when shrinking, edges repeated. libyuv's bilinear aligns the corners when enlarging and
// keeps two taps when shrinking, which differ from it by 7 to 10 dB on sharp pictures.
// Separable, vertical pass first, 14-bit weights (ContentScaler.h, which keeps its buffers
// between calls). Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>

namespace platform {

// Scales `srcWidth` x `srcHeight` pixels (rows `srcStride` bytes apart) into `dstWidth` x
// `dstHeight` pixels (rows `dstStride` bytes apart). False, with nothing written, for a side
// below 1 or above ContentScaler::kMaxSide or a stride below width x 4.
bool ScaleRgbaBilinear(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight,
                       uint8_t* dst, size_t dstStride, int dstWidth, int dstHeight);

}  // namespace platform
