#pragma once
// Small platform helpers of the hardware video path: the classification of a pixel buffer's
// format, colour range and YCbCr matrix into the engine's pixel-format, range and colour-space
// enums. Pure functions of their arguments; safe from any thread.

#include <cstdint>
#include <memory>

#include "platform/media/PixelBuffer.h"

namespace zerivo::nerbo {

// Engine pixel-format id of the buffer's format (24-bit RGB 4, BGRA 6, RGBA 7, two-plane 4:2:0
// 12, planar 4:2:0 9 or 13 for full range); -1 for null or any other format.
int32_t GetPixelBufferFormat(const std::shared_ptr<platform::PixelBuffer>& buffer);
// 0 for null; 1 for the full-range formats; 2 for every other format.
int32_t GetPixelBufferColorRange(const std::shared_ptr<platform::PixelBuffer>& buffer);
// From the YCbCr-matrix attachment: BT.601 2, BT.709 1, BT.2020 6; 0 for null, no attachment or
// any other value.
int32_t GetPixelBufferColorSpace(const std::shared_ptr<platform::PixelBuffer>& buffer);

}  // namespace zerivo::nerbo
