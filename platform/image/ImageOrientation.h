#pragma once
// How an image's stored pixels are shown: turned by quarter turns and optionally mirrored, in the
// platform's order of values (up 0, down 1, left 2, right 3, then the four mirrored). "Left" pixels
// are shown turned 90 degrees counter-clockwise, "right" ones 90 degrees clockwise; the mirrored
// values also flip the picture horizontally. Pure functions.

#include <cstdint>

namespace platform {

enum class ImageOrientation : uint8_t {
    kUp,
    kDown,
    kLeft,
    kRight,
    kUpMirrored,
    kDownMirrored,
    kLeftMirrored,
    kRightMirrored,
};

// Left, right, left-mirrored and right-mirrored: the displayed sides are the stored sides
// exchanged.
bool IsQuarterTurn(ImageOrientation orientation);
bool IsMirrored(ImageOrientation orientation);
// The orientation of a raw value; values above 7 give none (false).
bool ImageOrientationFromValue(int64_t value, ImageOrientation* orientation);

}  // namespace platform
