/*
 * Scales NV12 pictures through a libswscale context that is kept between calls. Scale first checks
 * planes, sizes and strides, then makes a new context if a size differs from the stored geometry,
 * and last converts the whole picture as one slice.
 */
#include "engine/media/encode/NV12Scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace zerivo::nerbo {

void NV12Scaler::ContextDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

NV12Scaler::NV12Scaler() = default;
NV12Scaler::~NV12Scaler() = default;

int NV12Scaler::FlagsFor(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    // Both sides count: 1280x720 to 640x360 gives SWS_AREA, but 1280x720 to 640x1080 gives
    // SWS_BICUBIC because the height grows.
    return dstWidth <= srcWidth && dstHeight <= srcHeight ? SWS_AREA : SWS_BICUBIC;
}

bool NV12Scaler::Scale(const uint8_t* srcY, int srcStrideY, const uint8_t* srcUV, int srcStrideUV,
                       int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY, uint8_t* dstUV,
                       int dstStrideUV, int dstWidth, int dstHeight) {
    if (!srcY || !srcUV || !dstY || !dstUV) return false;
    if (srcWidth < 2 || srcHeight < 2 || dstWidth < 2 || dstHeight < 2) return false;
    auto even = [](int v) { return v + v % 2; };
    if (srcStrideY < srcWidth || srcStrideUV < even(srcWidth) || dstStrideY < dstWidth ||
        dstStrideUV < even(dstWidth)) {
        return false;
    }
    if (!context_ || srcWidth != srcWidth_ || srcHeight != srcHeight_ || dstWidth != dstWidth_ ||
        dstHeight != dstHeight_) {
        context_.reset(sws_getContext(
            srcWidth, srcHeight, AV_PIX_FMT_NV12, dstWidth, dstHeight, AV_PIX_FMT_NV12,
            FlagsFor(srcWidth, srcHeight, dstWidth, dstHeight), nullptr, nullptr, nullptr));
        // The sizes below are stored only after success; a null context_ makes the next call try
        // again.
        if (!context_) return false;
        srcWidth_ = srcWidth;
        srcHeight_ = srcHeight;
        dstWidth_ = dstWidth;
        dstHeight_ = dstHeight;
    }
    const uint8_t* const src[4] = {srcY, srcUV, nullptr, nullptr};
    const int srcStrides[4] = {srcStrideY, srcStrideUV, 0, 0};
    uint8_t* const dst[4] = {dstY, dstUV, nullptr, nullptr};
    const int dstStrides[4] = {dstStrideY, dstStrideUV, 0, 0};
    // sws_scale returns the output rows written, so a short picture counts as a failure.
    return sws_scale(context_.get(), src, srcStrides, 0, srcHeight, dst, dstStrides) == dstHeight;
}

}  // namespace zerivo::nerbo
