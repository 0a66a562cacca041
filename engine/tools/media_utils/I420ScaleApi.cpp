/*
 * Checks planes, sizes, strides and filter before handing a 4:2:0 picture to libyuv, and turns
 * every failure into a logged -1. The checks run in that order because the stride test relies on
 * widths already known to be in range.
 */
#include "engine/tools/media_utils/I420ScaleApi.h"

#include <libyuv/scale.h>

#include "engine/tools/media_utils/MediaUtilsLog.h"

namespace {

constexpr const char* kScaleTag = "I420Scale";
constexpr int32_t kMaxSide = 32768;

bool SoundSides(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// A row of width 5 needs 5 luma bytes and (5 + 1) / 2 = 3 bytes in each chroma plane. Negative
// strides fail as well, so libyuv's bottom-up layouts are not accepted through them.
bool SoundStrides(int32_t width, int32_t stride_y, int32_t stride_u, int32_t stride_v) {
    const int32_t half = (width + 1) / 2;
    return stride_y >= width && stride_u >= half && stride_v >= half;
}

}  // namespace

int32_t NERBO_I420Scale(const uint8_t* src_y, int32_t src_stride_y, const uint8_t* src_u,
                        int32_t src_stride_u, const uint8_t* src_v, int32_t src_stride_v,
                        int32_t src_width, int32_t src_height, uint8_t* dst_y, int32_t dst_stride_y,
                        uint8_t* dst_u, int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                        int32_t dst_width, int32_t dst_height, int32_t filtering) {
    if (!src_y || !src_u || !src_v || !dst_y || !dst_u || !dst_v) {
        MEDIA_UTILS_LOGE(kScaleTag, "null plane");
        return -1;
    }
    if (!SoundSides(src_width, src_height) || !SoundSides(dst_width, dst_height)) {
        MEDIA_UTILS_LOGE(kScaleTag, "invalid size %dx%d -> %dx%d", src_width, src_height, dst_width,
                         dst_height);
        return -1;
    }
    // Source and destination are tested against their own widths, since each has its own row
    // length.
    if (!SoundStrides(src_width, src_stride_y, src_stride_u, src_stride_v) ||
        !SoundStrides(dst_width, dst_stride_y, dst_stride_u, dst_stride_v)) {
        MEDIA_UTILS_LOGE(kScaleTag, "stride shorter than a row");
        return -1;
    }
    // The number is range-checked before the cast, so the enum holds one of libyuv's filter modes.
    if (filtering < 0 || filtering > libyuv::kFilterBox) {
        MEDIA_UTILS_LOGE(kScaleTag, "unknown filter %d", filtering);
        return -1;
    }
    const int ret =
        libyuv::I420Scale(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, src_width,
                          src_height, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v,
                          dst_width, dst_height, static_cast<libyuv::FilterMode>(filtering));
    if (ret != 0) {
        MEDIA_UTILS_LOGE(kScaleTag, "I420Scale failed: %d", ret);
        return -1;
    }
    return 0;
}
