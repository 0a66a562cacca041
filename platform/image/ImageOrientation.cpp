/*
 * Answers questions about an orientation and turns raw integers into one, relying on the numeric
 * order of the enumeration.
 */
#include "platform/image/ImageOrientation.h"

namespace platform {

bool IsQuarterTurn(ImageOrientation orientation) {
    switch (orientation) {
        case ImageOrientation::kLeft:
        case ImageOrientation::kRight:
        case ImageOrientation::kLeftMirrored:
        case ImageOrientation::kRightMirrored:
            return true;
        default:
            return false;
    }
}

bool IsMirrored(ImageOrientation orientation) {
    // Holds only while the four mirrored values stay last: kRight is 3, kUpMirrored is 4.
    return static_cast<uint8_t>(orientation) >= static_cast<uint8_t>(ImageOrientation::kUpMirrored);
}

bool ImageOrientationFromValue(int64_t value, ImageOrientation* orientation) {
    // Compared in 64 bits before the narrowing cast, so 256 is refused instead of wrapping round
    // to kUp.
    if (value < 0 || value > static_cast<int64_t>(ImageOrientation::kRightMirrored)) return false;
    *orientation = static_cast<ImageOrientation>(value);
    return true;
}

}  // namespace platform
