/*
 * Two pure predicates over the pixel layouts, one for whether alpha is stored beside the colours,
 * the other for whether the non-colour byte leads.
 */
#include "platform/image/ImageAlphaInfo.h"

namespace platform {

bool ImageAlphaInfoHasAlpha(ImageAlphaInfo info) {
    switch (info) {
        case ImageAlphaInfo::kPremultipliedLast:
        case ImageAlphaInfo::kPremultipliedFirst:
        case ImageAlphaInfo::kLast:
        case ImageAlphaInfo::kFirst:
            return true;
        // kOnly lands here too, although its one byte is alpha: the test is for colours paired
        // with alpha.
        default:
            return false;
    }
}

bool ImageAlphaInfoIsFirst(ImageAlphaInfo info) {
    return info == ImageAlphaInfo::kPremultipliedFirst || info == ImageAlphaInfo::kFirst ||
           info == ImageAlphaInfo::kNoneSkipFirst;
}

}  // namespace platform
