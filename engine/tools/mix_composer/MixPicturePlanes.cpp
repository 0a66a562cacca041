/*
 * Gives read access to a frame's picture as Y, Cb and Cr planes, from several YUV and packed RGB
 * formats. The constructor takes the frame's pixel buffer when there is one and its memory planes
 * otherwise. YUV goes through SetYuv, which only points into the frame; RGB goes through
 * ConvertPacked, which writes I420 into the caller's scratch buffer. valid_ is set only when one
 * of the two succeeds. The planes may be read only while this object, the frame and the scratch
 * contents last, as the destructor releases the buffer's lock.
 */
#include "engine/tools/mix_composer/MixPicturePlanes.h"

#include <libyuv.h>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "platform/media/PixelBuffer.h"

namespace zerivo::nerbo {

namespace {

// Packed RGB layouts by their bytes in memory.
enum MixPackedLayout : uint32_t {
    kMixPackedBgra,  // B, G, R, A
    kMixPackedArgb,  // A, R, G, B
    kMixPackedRgba,  // R, G, B, A
    kMixPackedBgr,   // B, G, R
    kMixPackedRgb,   // R, G, B
};

}  // namespace

MixPicturePlanes::MixPicturePlanes(const VideoFrame& frame, std::vector<uint8_t>* scratch)
    : width_(int32_t(frame.width)),
      height_(int32_t(frame.height)),
      colorSpace_(frame.colorSpace),
      colorRange_(frame.colorRange) {
    if (width_ < 1 || height_ < 1) return;
    if (std::shared_ptr<platform::PixelBuffer> buffer = frame.ImagePixelBuffer()) {
        // The lock comes last in this condition, so a size mismatch returns with nothing locked.
        // locked_ is set only after the lock succeeded, and the destructor unlocks just in that
        // case.
        if (int32_t(buffer->Width()) != width_ || int32_t(buffer->Height()) != height_ ||
            buffer->Lock(platform::kLockReadOnly) != 0) {
            return;
        }
        locked_ = buffer;
        const auto base = [&](size_t p) { return buffer->BaseAddressOfPlane(p); };
        const auto stride = [&](size_t p) { return int32_t(buffer->BytesPerRowOfPlane(p)); };
        switch (buffer->Format()) {
            case platform::PixelFormat::kNV12FullRange:
                fullRangeFormat_ = true;
                [[fallthrough]];
            case platform::PixelFormat::kNV12VideoRange:
                if (buffer->PlaneCount() < 2) return;
                // Interleaved chroma: Cr starts one byte after Cb, and both advance two bytes per
                // sample with the same stride.
                SetYuv(base(0), stride(0), base(1), base(1) + 1, stride(1), 2, 1, 1);
                return;
            case platform::PixelFormat::kI420FullRange:
                fullRangeFormat_ = true;
                [[fallthrough]];
            case platform::PixelFormat::kI420VideoRange:
                if (buffer->PlaneCount() < 3) return;
                SetYuv(base(0), stride(0), base(1), base(2), stride(1), 1, 1, 1);
                // Cr may have its own stride.
                planes_[2].stride = stride(2);
                return;
            case platform::PixelFormat::kBGRA32:
                valid_ = ConvertPacked(base(0), stride(0), kMixPackedBgra, scratch);
                return;
            case platform::PixelFormat::kRGBA32:
                valid_ = ConvertPacked(base(0), stride(0), kMixPackedRgba, scratch);
                return;
            case platform::PixelFormat::kRGB24:
                valid_ = ConvertPacked(base(0), stride(0), kMixPackedRgb, scratch);
                return;
        }
        return;
    }
    // Reached without an image buffer: a frame that still carries a sample buffer is not read, and
    // memory planes must pass CheckPlanes before their pointers are used.
    if (frame.sampleBuffer || frame.CheckPlanes() != FramePlaneStatus::kOk) return;
    const auto data = [&](uint32_t p) { return frame.PlaneData(p); };
    const auto stride = [&](uint32_t p) { return int32_t(frame.strides[p]); };
    switch (frame.format) {
        case IMAGE_FORMAT_YUVJ420P:
            fullRangeFormat_ = true;
            [[fallthrough]];
        case IMAGE_FORMAT_YUV420P:
            SetYuv(data(0), stride(0), data(1), data(2), stride(1), 1, 1, 1);
            planes_[2].stride = stride(2);
            return;
        case IMAGE_FORMAT_YV12:
            // YV12 stores Cr before Cb, so planes 1 and 2 change places, and so do their strides.
            SetYuv(data(0), stride(0), data(2), data(1), stride(2), 1, 1, 1);
            planes_[2].stride = stride(1);
            return;
        case IMAGE_FORMAT_NV12:
        case IMAGE_FORMAT_NATIVE_NV12:
            SetYuv(data(0), stride(0), data(1), data(1) + 1, stride(1), 2, 1, 1);
            return;
        case IMAGE_FORMAT_NV21:
            // NV21 puts Cr first in each pair, so the two start addresses are swapped against
            // NV12.
            SetYuv(data(0), stride(0), data(1) + 1, data(1), stride(1), 2, 1, 1);
            return;
        case IMAGE_FORMAT_YUVJ422P:
            fullRangeFormat_ = true;
            SetYuv(data(0), stride(0), data(1), data(2), stride(1), 1, 1, 0);
            planes_[2].stride = stride(2);
            return;
        case IMAGE_FORMAT_YUVJ444P:
            fullRangeFormat_ = true;
            [[fallthrough]];
        case IMAGE_FORMAT_YUV444P:
            SetYuv(data(0), stride(0), data(1), data(2), stride(1), 1, 0, 0);
            planes_[2].stride = stride(2);
            return;
        case IMAGE_FORMAT_BGRA:
            valid_ = ConvertPacked(data(0), stride(0), kMixPackedBgra, scratch);
            return;
        case IMAGE_FORMAT_ARGB:
            valid_ = ConvertPacked(data(0), stride(0), kMixPackedArgb, scratch);
            return;
        case IMAGE_FORMAT_RGBA:
            valid_ = ConvertPacked(data(0), stride(0), kMixPackedRgba, scratch);
            return;
        case IMAGE_FORMAT_BGR24:
            valid_ = ConvertPacked(data(0), stride(0), kMixPackedBgr, scratch);
            return;
        case IMAGE_FORMAT_RGB24:
            valid_ = ConvertPacked(data(0), stride(0), kMixPackedRgb, scratch);
            return;
        default:
            return;
    }
}

MixPicturePlanes::~MixPicturePlanes() {
    if (locked_) locked_->Unlock(platform::kLockReadOnly);
}

// Gives both chroma planes one stride; for separate planes the constructor sets plane 2's own
// stride afterwards.
void MixPicturePlanes::SetYuv(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v,
                              int32_t chromaStride, int32_t chromaStep, int32_t shiftX,
                              int32_t shiftY) {
    if (!y || !u || !v) return;
    shiftX_ = shiftX;
    shiftY_ = shiftY;
    // Rounds up so that an odd last column or row keeps its chroma sample: width 5 with shift 1
    // gives (5 + 1) >> 1 = 3, and with shift 0 it stays 5.
    const int32_t cw = (width_ + (1 << shiftX) - 1) >> shiftX;
    const int32_t ch = (height_ + (1 << shiftY) - 1) >> shiftY;
    planes_[0] = MixPlane{y, yStride, 1, width_, height_};
    planes_[1] = MixPlane{u, chromaStride, chromaStep, cw, ch};
    planes_[2] = MixPlane{v, chromaStride, chromaStep, cw, ch};
    valid_ = true;
}

bool MixPicturePlanes::ConvertPacked(const uint8_t* pixels, int32_t stride, uint32_t layout,
                                     std::vector<uint8_t>* scratch) {
    if (!pixels || !scratch) return false;
    const int32_t cw = (width_ + 1) / 2;
    const int32_t ch = (height_ + 1) / 2;
    const size_t luma = size_t(width_) * size_t(height_);
    // One buffer holds Y, Cb and Cr back to back: 5 x 3 pixels need 15 + 2 * (3 * 2) = 27 bytes.
    // The planes will point into it, so it must not be resized or reused while they are read.
    scratch->resize(luma + 2 * size_t(cw) * size_t(ch));
    uint8_t* y = scratch->data();
    uint8_t* u = y + luma;
    uint8_t* v = u + size_t(cw) * size_t(ch);
    int rc = -1;
    switch (layout) {
        case kMixPackedBgra:
            // libyuv names 32-bit formats from the high byte of a little-endian word, so its ARGB
            // is B, G, R, A in memory; the next two cases look reversed for the same reason.
            rc = libyuv::ARGBToI420(pixels, stride, y, width_, u, cw, v, cw, width_, height_);
            break;
        case kMixPackedArgb:
            rc = libyuv::BGRAToI420(pixels, stride, y, width_, u, cw, v, cw, width_, height_);
            break;
        case kMixPackedRgba:
            rc = libyuv::ABGRToI420(pixels, stride, y, width_, u, cw, v, cw, width_, height_);
            break;
        case kMixPackedBgr:
            // The 24-bit names differ: RGB24 is B, G, R in memory and RAW is R, G, B.
            rc = libyuv::RGB24ToI420(pixels, stride, y, width_, u, cw, v, cw, width_, height_);
            break;
        case kMixPackedRgb:
            rc = libyuv::RAWToI420(pixels, stride, y, width_, u, cw, v, cw, width_, height_);
            break;
        default:
            break;
    }
    if (rc != 0) return false;
    planes_[0] = MixPlane{y, width_, 1, width_, height_};
    planes_[1] = MixPlane{u, cw, 1, cw, ch};
    planes_[2] = MixPlane{v, cw, 1, cw, ch};
    shiftX_ = 1;
    shiftY_ = 1;
    // The converted picture is what a drawn RGB picture reads back as.
    colorSpace_ = kColorSpaceBT601;
    // Replaces the frame's own colour tags, which described the RGB input; left in place, they
    // could have the new YUV samples read with the wrong matrix or range.
    colorRange_ = kColorRangeVideo;
    fullRangeFormat_ = false;
    return true;
}

}  // namespace zerivo::nerbo
