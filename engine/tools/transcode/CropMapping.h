#pragma once
// MapCropToStored: a crop rectangle in displayed (rotated) coordinates mapped onto the stored
// picture of width W, height H and display rotation r:
//   90: (y, H - (x + w), h, w)   180: (W - (x + w), H - (y + h), w, h)
//   270: (W - (y + h), x, h, w)  other: unchanged.
// Pure function; any thread.

#include <cstdint>

namespace Ob {

struct CropRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CropRect&) const = default;
};

CropRect MapCropToStored(const CropRect& displayed, int32_t storedWidth, int32_t storedHeight,
                         int32_t rotation);

}  // namespace Ob
