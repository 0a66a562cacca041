/*
 * Scales NV12 pictures by splitting the interleaved chroma into separate planes, scaling them as
 * I420 and interleaving the result again. The caller provides the scratch memory, sized by
 * NV12ScaleScratchSize for the same dimensions; equal sizes are plainly copied and need none.
 */
#include "engine/media/encode/NV12Scale.h"

#include <libyuv.h>

namespace zerivo::nerbo {

// Room for U and V at both sizes: 1920x1080 to 1280x720 needs (960 * 540 + 640 * 360) * 2 =
// 1497600 bytes. Sizes below 1 give 0.
size_t NV12ScaleScratchSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return 0;
    // Rounds up without computing v + 1, which would overflow at the largest int.
    auto half = [](int v) { return static_cast<size_t>(v / 2 + v % 2); };
    return (half(srcWidth) * half(srcHeight) + half(dstWidth) * half(dstHeight)) * 2;
}

bool NV12Scale(uint8_t* scratch, const uint8_t* srcY, int srcStrideY, const uint8_t* srcUV,
               int srcStrideUV, int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY,
               uint8_t* dstUV, int dstStrideUV, int dstWidth, int dstHeight) {
    if (!srcY || !srcUV || !dstY || !dstUV) return false;
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    const int cw = (srcWidth + 1) / 2;
    const int ch = (srcHeight + 1) / 2;
    const int dcw = (dstWidth + 1) / 2;
    const int dch = (dstHeight + 1) / 2;
    // An odd width of 5 has 3 chroma pairs, so its UV row needs 6 bytes.
    if (srcStrideY < srcWidth || srcStrideUV < 2 * cw || dstStrideY < dstWidth ||
        dstStrideUV < 2 * dcw) {
        return false;
    }
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        libyuv::CopyPlane(srcY, srcStrideY, dstY, dstStrideY, srcWidth, srcHeight);
        libyuv::CopyPlane(srcUV, srcStrideUV, dstUV, dstStrideUV, 2 * cw, ch);
        return true;
    }
    if (!scratch) return false;
    // Four tightly packed planes lie back to back: source U and V, then destination U and V.
    uint8_t* srcU = scratch;
    uint8_t* srcV = srcU + static_cast<size_t>(cw) * ch;
    uint8_t* dstU = srcV + static_cast<size_t>(cw) * ch;
    uint8_t* dstV = dstU + static_cast<size_t>(dcw) * dch;
    libyuv::SplitUVPlane(srcUV, srcStrideUV, srcU, cw, srcV, cw, cw, ch);
    libyuv::I420Scale(srcY, srcStrideY, srcU, cw, srcV, cw, srcWidth, srcHeight, dstY, dstStrideY,
                      dstU, dcw, dstV, dcw, dstWidth, dstHeight, libyuv::kFilterBox);
    libyuv::MergeUVPlane(dstU, dcw, dstV, dcw, dstUV, dstStrideUV, dcw, dch);
    return true;
}

}  // namespace zerivo::nerbo
