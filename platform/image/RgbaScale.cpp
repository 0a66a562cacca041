/*
 * Scales a whole source picture onto a whole destination through a ContentScaler made for the one
 * call, so no buffers carry over to the next.
 */
#include "platform/image/RgbaScale.h"

#include "platform/image/ContentScaler.h"

namespace platform {

bool ScaleRgbaBilinear(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight,
                       uint8_t* dst, size_t dstStride, int dstWidth, int dstHeight) {
    ContentScaler scaler;
    return scaler.scale(src, srcStride, srcWidth, srcHeight, dstWidth, dstHeight, 0, 0, dstWidth,
                        dstHeight, dst, dstStride);
}

}  // namespace platform
