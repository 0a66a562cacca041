/*
 * Gives a uniform view of a frame's I420 or NV12 planes, whether they lie in plain memory or in a
 * pixel buffer. The constructor records pointers, strides and a format, locking the pixel buffer
 * if there is one; format() then decides whether the planes are usable, and ConvertTo relies on
 * its answer to choose a copy or a conversion. Only the pixel buffer is held by shared ownership,
 * so in-memory planes stay valid only as long as the frame's own storage.
 */
#include "engine/layout/DecodedPlanes.h"

#include <libyuv.h>

#include "engine/core/media/VideoFrame.h"
#include "engine/layout/PlaneFormats.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace zerivo::nerbo {

DecodedPlanes::DecodedPlanes(const VideoFrame& frame) : buffer_(frame.pixelBuffer) {
    if (!buffer_) {
        if (frame.sampleBuffer || frame.CheckPlanes() != FramePlaneStatus::kOk) return;
        for (uint32_t p = 0; p < 3; ++p) {
            data_[p] = frame.PlaneData(p);
            stride_[p] = int(frame.strides[p]);
        }
        format_ = frame.format;
        return;
    }
    const platform::PixelFormat f = buffer_->Format();
    if (f == platform::PixelFormat::kNV12VideoRange) {
        format_ = kPlaneFormatNV12;
    } else if (f == platform::PixelFormat::kI420VideoRange) {
        format_ = kPlaneFormatI420;
    } else {
        return;
    }
    // Size is compared before locking, so a mismatch leaves nothing to unlock. Either failure
    // resets format_, which was already set above, so that format() reports 0.
    if (buffer_->Width() != frame.width || buffer_->Height() != frame.height ||
        buffer_->Lock(platform::kLockReadOnly) != 0) {
        format_ = 0;
        return;
    }
    locked_ = true;
    for (uint32_t p = 0; p < buffer_->PlaneCount() && p < 3; ++p) {
        data_[p] = buffer_->BaseAddressOfPlane(p);
        stride_[p] = int(buffer_->BytesPerRowOfPlane(p));
    }
}

DecodedPlanes::~DecodedPlanes() {
    if (locked_) buffer_->Unlock(platform::kLockReadOnly);
}

uint32_t DecodedPlanes::format() const {
    // A format counts only if its planes have addresses: I420 with a null third plane gives 0,
    // while NV12 needs just two. Other formats stored from an in-memory frame also end as 0.
    if (format_ == kPlaneFormatI420 && data_[0] && data_[1] && data_[2]) return kPlaneFormatI420;
    if (format_ == kPlaneFormatNV12 && data_[0] && data_[1]) return kPlaneFormatNV12;
    return 0;
}

bool DecodedPlanes::ConvertTo(VideoFrame& dst) const {
    const int w = int(dst.width);
    const int h = int(dst.height);
    const auto& d = dst.strides;
    const uint32_t from = format();
    if (from == kPlaneFormatI420 && dst.format == kPlaneFormatI420) {
        return libyuv::I420Copy(data_[0], stride_[0], data_[1], stride_[1], data_[2], stride_[2],
                                dst.PlaneData(0), int(d[0]), dst.PlaneData(1), int(d[1]),
                                dst.PlaneData(2), int(d[2]), w, h) == 0;
    }
    if (from == kPlaneFormatI420 && dst.format == kPlaneFormatNV12) {
        return libyuv::I420ToNV12(data_[0], stride_[0], data_[1], stride_[1], data_[2], stride_[2],
                                  dst.PlaneData(0), int(d[0]), dst.PlaneData(1), int(d[1]), w,
                                  h) == 0;
    }
    if (from == kPlaneFormatNV12 && dst.format == kPlaneFormatI420) {
        return libyuv::NV12ToI420(data_[0], stride_[0], data_[1], stride_[1], dst.PlaneData(0),
                                  int(d[0]), dst.PlaneData(1), int(d[1]), dst.PlaneData(2),
                                  int(d[2]), w, h) == 0;
    }
    if (from == kPlaneFormatNV12 && dst.format == kPlaneFormatNV12) {
        libyuv::CopyPlane(data_[0], stride_[0], dst.PlaneData(0), int(d[0]), w, h);
        // Chroma width is in bytes, two per UV pair, with odd sizes rounded up: a 5x3 picture
        // copies 6 bytes in each of 2 rows.
        libyuv::CopyPlane(data_[1], stride_[1], dst.PlaneData(1), int(d[1]), ((w + 1) / 2) * 2,
                          (h + 1) / 2);
        return true;
    }
    return false;
}

}  // namespace zerivo::nerbo
