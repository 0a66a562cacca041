/*
 * Turns a crop chosen on the rotated picture into the matching rectangle of the stored one,
 * swapping width and height for quarter turns.
 */
#include "engine/tools/transcode/CropMapping.h"

namespace Ob {

CropRect MapCropToStored(const CropRect& d, int32_t storedWidth, int32_t storedHeight,
                         int32_t rotation) {
    switch (rotation) {
        case 90:
            // Stored 1920x1080, crop (100, 200, 300, 400) gives (200, 680, 400, 300).
            return {d.y, storedHeight - (d.x + d.width), d.height, d.width};
        case 180:
            return {storedWidth - (d.x + d.width), storedHeight - (d.y + d.height), d.width,
                    d.height};
        case 270:
            return {storedWidth - (d.y + d.height), d.x, d.height, d.width};
        default:
            return d;
    }
}

}  // namespace Ob
