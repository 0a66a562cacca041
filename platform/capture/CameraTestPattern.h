#pragma once
// CameraTestPattern: the virtual camera's moving picture. Eight dim colour bars that slide left by
// four pixels a frame and a brighter square that crosses the picture diagonally, so consecutive
// frames always differ; a flash frame is plain white (Y 235 in video-range NV12). Drawn in BGRA
// and converted to NV12 with libyuv (BT.601, video range).
// Thread contract: one thread at a time; Draw allocates only when the size changes.

#include <cstdint>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace platform {

class CameraTestPattern {
  public:
    // Draws frame `index` (white when `flash`) into target, a BGRA or NV12 buffer; kMediaOk, or
    // kMediaInvalidPixelFormat for another format.
    int32_t Draw(int64_t index, bool flash, PixelBuffer& target);

  private:
    void DrawBgra(int64_t index, bool flash, uint8_t* dst, size_t stride, size_t width,
                  size_t height);

    std::vector<uint8_t> scratch_;  // BGRA, for NV12 targets
    std::vector<uint8_t> chroma_;   // U then V planes, for full-range NV12 targets
};

}  // namespace platform
