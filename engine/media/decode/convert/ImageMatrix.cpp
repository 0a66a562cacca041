/*
 * Turns one source image into the destination layout by way of I420: libyuv crops, rotates and
 * converts into mConverted, an optional mirror goes to mMirrored, scaling goes to mScaled, and the
 * last step writes the caller's buffer. The setters only record values; Init judges them together,
 * picks copy mode and sizes the buffers that DetailImage then relies on for each image. The
 * caller's buffer is written only by the copy shortcut or the final step, so a failed conversion,
 * mirror or scale leaves it untouched.
 */
#include "engine/media/decode/convert/ImageMatrix.h"

#include <libyuv.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo {

namespace {

constexpr const char* kImageMatrixTag = "image_matrix";

// Rounds up, so an odd edge keeps a chroma sample for its last pixel: 5 gives 3.
int32_t Half(int32_t v) {
    return (v + 1) / 2;
}

// Bytes of one packed image of a libyuv code; -1 for a code the matrix does not handle.
int64_t ImageBytes(uint32_t code, int64_t width, int64_t height) {
    // Worked out in 64 bits so that callers can compare the result with INT32_MAX before narrowing
    // it. A 5x3 I420 image has 3x2 chroma planes and takes 15 + 2 * 6 = 27 bytes.
    const int64_t cw = (width + 1) / 2;
    const int64_t ch = (height + 1) / 2;
    // FormatToFourCC hands out alias codes such as BGR3, RGB3 and YU24; libyuv folds them into
    // 24BG, RAW and I444, and without that step they would end in the default case.
    switch (libyuv::CanonicalFourCC(code)) {
        case libyuv::FOURCC_24BG:
        case libyuv::FOURCC_RAW:
        case libyuv::FOURCC_I444:
            return width * height * 3;
        case libyuv::FOURCC_ARGB:
        case libyuv::FOURCC_BGRA:
        case libyuv::FOURCC_ABGR:
            return width * height * 4;
        case libyuv::FOURCC_I420:
        case libyuv::FOURCC_YV12:
            return width * height + 2 * cw * ch;
        case libyuv::FOURCC_NV12:
        case libyuv::FOURCC_NV21:
            return width * height + 2 * cw * ch;
        // Chroma is halved across but not down, hence the full height here.
        case libyuv::FOURCC_I422:
            return width * height + 2 * cw * height;
        default:
            return -1;
    }
}

// Bytes of an I420 image with luma stride `stride` and `height` rows; chroma rows are half the
// stride and half the height, rounded up, so odd sizes stay inside the buffer.
size_t I420Bytes(int32_t stride, int32_t height) {
    return size_t(stride) * size_t(height) + 2 * size_t(Half(stride)) * size_t(Half(height));
}

// A view into one of the matrix's vectors that owns nothing; its pointers hold only until that
// vector is reassigned or freed.
struct I420Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t stride;
    int32_t chromaStride;
};

// Has to lay the planes out exactly as I420Bytes counts them. With stride 6 and height 4, U starts
// at 24, V at 30 and the image ends at 36.
I420Planes PlanesOf(uint8_t* base, int32_t stride, int32_t height) {
    uint8_t* u = base + size_t(stride) * size_t(height);
    uint8_t* v = u + size_t(Half(stride)) * size_t(Half(height));
    return {base, u, v, stride, Half(stride)};
}

// h / ratio truncated, then rounded up to even.
int32_t EvenUp(float value) {
    // Truncation comes first, so 607.5 becomes 607 and then 608.
    const auto v = static_cast<int32_t>(value);
    return (v + 1) & ~1;
}

}  // namespace

// Ids that share a layout get the same code, such as 9 and 13 for I420. Init compares codes rather
// than ids, so a pair like that can still use copy mode.
uint32_t ImageMatrix::FormatToFourCC(int32_t format) {
    switch (format) {
        case 3:
            return libyuv::FOURCC_BGR3;
        case 4:
            return libyuv::FOURCC_RGB3;
        case 5:
            return libyuv::FOURCC_BGRA;
        case 6:
            return libyuv::FOURCC_ARGB;
        case 7:
            return libyuv::FOURCC_ABGR;
        case 9:
        case 13:
            return libyuv::FOURCC_I420;
        case 10:
            return libyuv::FOURCC_YV12;
        case 11:
        case 15:
            return libyuv::FOURCC_NV21;
        case 12:
            return libyuv::FOURCC_NV12;
        case 16:
        case 18:
            return libyuv::FOURCC_YU24;
        case 17:
            return libyuv::FOURCC_I422;
        default:
            UMB_LOGE(kImageMatrixTag, "not support foramt %d", format);
            return kUnsupported;
    }
}

void ImageMatrix::SetSrcParam(int32_t width, int32_t height, int32_t format) {
    mSrcWidth = width;
    mSrcHeight = height;
    // An unsupported format is not reported to the caller here; the code is stored and makes Init
    // fail.
    mSrcPixFormat = FormatToFourCC(format);
}

// The rectangle is in source coordinates, before rotation: a 640x480 crop turned by 90 degrees
// yields a picture 480 wide and 640 high.
void ImageMatrix::SetCrop(int32_t rotate, int32_t x, int32_t y, int32_t width, int32_t height) {
    mRotate = rotate;
    mCropX = x;
    mCropY = y;
    mCropWidth = width;
    mCropHeight = height;
}

void ImageMatrix::SetDstParam(int32_t width, int32_t height, int32_t format, int32_t alignment) {
    mdstPixFormt = FormatToFourCC(format);
    mDstWidth = width;
    mDstHeight = height;
    // Zero or a negative alignment becomes 1, which also keeps the division below from dividing by
    // zero.
    mAlignment = alignment > 0 ? alignment : 1;
    // Computed wide: a width near the int range must not wrap into a small stride.
    const int64_t stride = (int64_t{width} + mAlignment - 1) / mAlignment * mAlignment;
    // Width 1080 with alignment 16 gives 1095 / 16 * 16 = 1088. A stride beyond the int range is
    // stored as 0, which Init rejects.
    mDstStride = stride > INT32_MAX ? 0 : static_cast<int32_t>(stride);
}

int32_t ImageMatrix::Init() {
    UMB_LOGD(kImageMatrixTag,
             "ImageMatrix::%s, this %p, mDstWidth %d, mSrcWidth %d, mDstHeight %d, mSrcHeight  "
             "%d.",
             "Init", static_cast<void*>(this), mDstWidth, mSrcWidth, mDstHeight, mSrcHeight);
    // DetailImage casts mRotate straight to libyuv's RotationMode, whose values are these four
    // angles, so nothing else may pass.
    const bool rotationOk = mRotate == 0 || mRotate == 90 || mRotate == 180 || mRotate == 270;
    // The sums are widened so that a huge offset cannot wrap around and look valid. In a source
    // 1920 wide, x 100 with width 1820 just fits and x 101 does not.
    const bool cropInside = mCropX >= 0 && mCropY >= 0 && mCropHeight > 0 &&
                            int64_t{mCropX} + mCropWidth <= mSrcWidth &&
                            int64_t{mCropY} + mCropHeight <= mSrcHeight;
    const int64_t srcBytes = ImageBytes(mSrcPixFormat, mSrcWidth, mSrcHeight);
    // Every buffer and image size must fit the int sizes of the interface.
    const int64_t dstBytes = ImageBytes(mdstPixFormt, mDstStride, mDstHeight);
    const int64_t scaledBytes = ImageBytes(libyuv::FOURCC_I420, mDstStride, mDstHeight);
    if (mSrcWidth <= 0 || mSrcHeight <= 0 || mDstWidth <= 0 || mDstHeight <= 0 || mCropWidth <= 0 ||
        mDstStride <= 0 || !cropInside || !rotationOk || mSrcPixFormat == kUnsupported ||
        mdstPixFormt == kUnsupported || srcBytes < 0 || srcBytes > INT32_MAX || dstBytes < 0 ||
        dstBytes > INT32_MAX || scaledBytes > INT32_MAX) {
        UMB_LOGE(kImageMatrixTag,
                 "src_width %d, dst_width %d crop_width %d mSrcPixFormat %d mdstPixFormt %d",
                 mSrcWidth, mDstWidth, mCropWidth, static_cast<int32_t>(mSrcPixFormat),
                 static_cast<int32_t>(mdstPixFormt));
        return -1;
    }
    const bool wholeSource =
        mCropX == 0 && mCropY == 0 && mCropWidth == mSrcWidth && mCropHeight == mSrcHeight;
    // Copying is right only if no step would change a byte. The alignment test ensures that the
    // destination rows have no padding: 1080 pixels at alignment 16 need a stride of 1088, so they
    // take the full path.
    mJustCopy = mDstWidth == mSrcWidth && mDstHeight == mSrcHeight &&
                mSrcPixFormat == mdstPixFormt && mRotate == 0 && !mMirror && wholeSource &&
                mSrcWidth % mAlignment == 0;
    if (mJustCopy) {
        UMB_LOGD(kImageMatrixTag,
                 "ImageMatrix::%s, mDstWidth %d, mSrcWidth %d, mDstHeight %d, mSrcHeight  %d, "
                 "set mJustCopy = true.",
                 "Init", mDstWidth, mSrcWidth, mDstHeight, mSrcHeight);
    }
    // Sized by the source's real bytes per pixel, so copy mode moves whole images of every
    // packed and planar format.
    mSrcDataSize = static_cast<int32_t>(srcBytes);
    // A quarter turn swaps the edges. DetailImage derives its w and h by the same rule, and the
    // two must stay in step or the planes would overrun mConverted.
    const int32_t rotatedStride = (mRotate == 90 || mRotate == 270) ? mCropHeight : mCropWidth;
    const int32_t rotatedHeight = (mRotate == 90 || mRotate == 270) ? mCropWidth : mCropHeight;
    mConverted.assign(I420Bytes(rotatedStride, rotatedHeight), 0);
    // mMirror must be set before Init, since it decides both copy mode and whether this buffer has
    // any bytes. mBoxDownscale is read for each image instead.
    mMirrored.assign(mMirror ? mConverted.size() : 0, 0);
    // Filled in copy mode too, because DetailImage takes an empty mScaled as the sign that Init
    // has not succeeded.
    mScaled.assign(I420Bytes(mDstStride, mDstHeight), 0);
    return 0;
}

// Depends on the destination settings alone, so it can be asked after SetDstParam and before Init.
// An unsupported code or an oversized image gives 0.
int32_t ImageMatrix::DstImageSize() const {
    const int64_t bytes = ImageBytes(mdstPixFormt, mDstStride, mDstHeight);
    return bytes < 0 || bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

int32_t ImageMatrix::DetailImage(const uint8_t* src, uint8_t* dst) {
    UMB_LOGD(kImageMatrixTag, "ImageMatrix::%s, this %p, dst %p, src %p, mJustCopy %d.",
             "DetailImage", static_cast<void*>(this), static_cast<void*>(dst),
             static_cast<const void*>(src), mJustCopy ? 1 : 0);
    if (!src || !dst || mScaled.empty()) {
        UMB_LOGE(kImageMatrixTag, "src %p dst %p", static_cast<const void*>(src),
                 static_cast<void*>(dst));
        return -1;
    }
    // Copy mode implies equal source and destination sizes, so mSrcDataSize is also the number of
    // bytes dst must hold. The buffers must not overlap.
    if (mJustCopy) {
        std::memcpy(dst, src, size_t(mSrcDataSize));
        return 0;
    }

    const bool sideways = mRotate == 90 || mRotate == 270;
    const int32_t w = sideways ? mCropHeight : mCropWidth;
    const int32_t h = sideways ? mCropWidth : mCropHeight;
    I420Planes converted = PlanesOf(mConverted.data(), w, h);
    // One libyuv call crops, rotates and converts. It takes the full source size to locate the
    // planes and the crop size before rotation, while the output strides belong to the rotated
    // picture.
    int rv =
        libyuv::ConvertToI420(src, size_t(mSrcDataSize), converted.y, converted.stride, converted.u,
                              converted.chromaStride, converted.v, converted.chromaStride, mCropX,
                              mCropY, mSrcWidth, mSrcHeight, mCropWidth, mCropHeight,
                              static_cast<libyuv::RotationMode>(mRotate), mSrcPixFormat);
    if (rv != 0) {
        UMB_LOGE(kImageMatrixTag,
                 "convert to i420 failed,src %p mSrcDataSize %d dst_width %d,crop_x %d,cropy %d "
                 "src_width %d,src_hegiht %d ,crop_width %d,crop_height %d ,rotate %d src_pix "
                 "%d rv %d \n",
                 static_cast<const void*>(src), mSrcDataSize, mDstWidth, mCropX, mCropY, mSrcWidth,
                 mSrcHeight, mCropWidth, mCropHeight, mRotate, static_cast<int32_t>(mSrcPixFormat),
                 rv);
        UMB_LOGE(kImageMatrixTag, "convert packet failed");
        return -1;
    }

    // Copies pointers, not pixels; the later steps read through input and need not know whether a
    // mirror ran.
    I420Planes input = converted;
    if (mMirror) {
        I420Planes mirrored = PlanesOf(mMirrored.data(), w, h);
        // Done after the rotation so that left and right of the turned picture are swapped;
        // mirrored before a quarter turn, it would come out upside down instead.
        if (libyuv::I420Mirror(converted.y, converted.stride, converted.u, converted.chromaStride,
                               converted.v, converted.chromaStride, mirrored.y, mirrored.stride,
                               mirrored.u, mirrored.chromaStride, mirrored.v, mirrored.chromaStride,
                               w, h) != 0) {
            UMB_LOGE(kImageMatrixTag, "mirror packet failed");
            return -1;
        }
        input = mirrored;
    }

    // Fit: keep the aspect, letter-boxing on black when it differs from the destination's.
    const float x = float(w) / float(mDstWidth);
    const float y = float(h) / float(mDstHeight);
    int32_t scaleWidth = mDstWidth;
    int32_t scaleHeight = mDstHeight;
    I420Planes scaled = PlanesOf(mScaled.data(), mDstStride, mDstHeight);
    // x and y are source pixels per destination pixel. For 1920x1080 into 1280x960 they are 1.5
    // and 1.125, so the height becomes 1080 / 1.5 = 720 with bands of 120 rows. Below the
    // threshold the picture is stretched slightly to fill the destination.
    if (std::fabs(x - y) >= 0.02f) {
        const size_t lumaBytes = size_t(mDstStride) * size_t(mDstHeight);
        // Luma 16 with chroma 128 is black in limited-range YUV; the zeros left by Init would show
        // as green.
        std::memset(mScaled.data(), 16, lumaBytes);
        std::memset(mScaled.data() + lumaBytes, 128, mScaled.size() - lumaBytes);
        // The edge with the larger ratio fills the destination, and the other is reduced by that
        // same ratio.
        if (x > y) {
            scaleHeight = EvenUp(float(h) / x);
        } else {
            scaleWidth = EvenUp(float(w) / y);
        }
        // The scaler writes straight into mScaled, so a picture larger than the destination would
        // spill into neighbouring rows or past the plane.
        if (scaleWidth > mDstWidth) scaleWidth = mDstWidth;
        if (scaleHeight > mDstHeight) scaleHeight = mDstHeight;
    }
    // With equal sizes and no stride padding both images have the same plane layout, so a single
    // copy moves all three planes.
    if (w == scaleWidth && scaleWidth == mDstWidth && h == scaleHeight &&
        scaleHeight == mDstHeight && w % mAlignment == 0) {
        std::memcpy(mScaled.data(), input.y, I420Bytes(w, h));
    } else {
        // Centred on even offsets, so that every chroma sample sits over its own two luma rows
        // and columns and no picture colour bleeds into the black band.
        const int32_t top = ((mDstHeight - scaleHeight) / 2) & ~1;
        // For example, a spare 30 columns give 15, lowered to 14, and the chroma offset is then
        // exactly 7.
        const int32_t left = ((mDstWidth - scaleWidth) / 2) & ~1;
        const int32_t chromaTop = top / 2;
        const int32_t chromaLeft = left / 2;
        // Only the start moves; the strides remain those of the whole destination, so the scaler
        // steps over the bands on each row.
        uint8_t* dy = scaled.y + size_t(top) * size_t(scaled.stride) + size_t(left);
        uint8_t* du =
            scaled.u + size_t(chromaTop) * size_t(scaled.chromaStride) + size_t(chromaLeft);
        uint8_t* dv =
            scaled.v + size_t(chromaTop) * size_t(scaled.chromaStride) + size_t(chromaLeft);
        if (libyuv::I420Scale(input.y, input.stride, input.u, input.chromaStride, input.v,
                              input.chromaStride, w, h, dy, scaled.stride, du, scaled.chromaStride,
                              dv, scaled.chromaStride, scaleWidth, scaleHeight,
                              mBoxDownscale ? libyuv::kFilterBox : libyuv::kFilterBilinear) != 0) {
            UMB_LOGE(kImageMatrixTag,
                     "scale failed scaleInputData %p ,cwidth %d,cheight %d,scale_width %d "
                     "scale_height %d dstwidth %d ,dst_height %d,dst %p \n",
                     static_cast<void*>(input.y), w, h, scaleWidth, scaleHeight, mDstWidth,
                     mDstHeight, static_cast<void*>(dst));
            return -3;
        }
    }

    // mScaled already has the destination's layout here. YV12 does not qualify, because its chroma
    // planes are in the other order.
    if (libyuv::CanonicalFourCC(mdstPixFormt) == libyuv::FOURCC_I420) {
        std::memcpy(dst, mScaled.data(), mScaled.size());
        return 0;
    }
    // The stride is passed as the width, so padding columns are converted as well and the sample
    // stride of 0 lets libyuv assume packed rows of that length.
    if (libyuv::ConvertFromI420(scaled.y, scaled.stride, scaled.u, scaled.chromaStride, scaled.v,
                                scaled.chromaStride, dst, 0, mDstStride, mDstHeight,
                                libyuv::CanonicalFourCC(mdstPixFormt)) != 0) {
        UMB_LOGE(kImageMatrixTag, " dst_width %d dst_height %d \n", mDstWidth, mDstHeight);
        UMB_LOGE(kImageMatrixTag, "failed to convert to format %d",
                 static_cast<int32_t>(mdstPixFormt));
        return -4;
    }
    return 0;
}

// Also switches off mMirror and mBoxDownscale, so both must be set again for the next geometry.
// With both codes unsupported, Init fails until new formats are given.
void ImageMatrix::UnInit() {
    mRotate = 0;
    mSrcWidth = 0;
    mSrcHeight = 0;
    mSrcDataSize = 0;
    mDstWidth = 0;
    mDstStride = 0;
    mDstHeight = 0;
    mCropX = 0;
    mCropY = 0;
    mCropWidth = 0;
    mCropHeight = 0;
    mJustCopy = false;
    mMirror = false;
    mBoxDownscale = false;
    mSrcPixFormat = kUnsupported;
    mdstPixFormt = kUnsupported;
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(mConverted);
    std::vector<uint8_t>().swap(mMirrored);
    std::vector<uint8_t>().swap(mScaled);
}

}  // namespace zerivo::nerbo
