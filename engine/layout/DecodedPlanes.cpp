#include "engine/layout/DecodedPlanes.h"

#include <libyuv.h>

#include "engine/core/media/VideoFrame.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace zerivo::nerbo {

namespace {
constexpr uint32_t kI420 = tolm::RawDataOutputNode::kFormatI420;
constexpr uint32_t kNV12 = tolm::RawDataOutputNode::kFormatNV12;
}  // namespace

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
        format_ = kNV12;
    } else if (f == platform::PixelFormat::kI420VideoRange) {
        format_ = kI420;
    } else {
        return;
    }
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
    if (format_ == kI420 && data_[0] && data_[1] && data_[2]) return kI420;
    if (format_ == kNV12 && data_[0] && data_[1]) return kNV12;
    return 0;
}

bool DecodedPlanes::ConvertTo(VideoFrame& dst) const {
    const int w = int(dst.width);
    const int h = int(dst.height);
    const auto& d = dst.strides;
    const uint32_t from = format();
    if (from == kI420 && dst.format == kI420) {
        return libyuv::I420Copy(data_[0], stride_[0], data_[1], stride_[1], data_[2], stride_[2],
                                dst.PlaneData(0), int(d[0]), dst.PlaneData(1), int(d[1]),
                                dst.PlaneData(2), int(d[2]), w, h) == 0;
    }
    if (from == kI420 && dst.format == kNV12) {
        return libyuv::I420ToNV12(data_[0], stride_[0], data_[1], stride_[1], data_[2], stride_[2],
                                  dst.PlaneData(0), int(d[0]), dst.PlaneData(1), int(d[1]), w,
                                  h) == 0;
    }
    if (from == kNV12 && dst.format == kI420) {
        return libyuv::NV12ToI420(data_[0], stride_[0], data_[1], stride_[1], dst.PlaneData(0),
                                  int(d[0]), dst.PlaneData(1), int(d[1]), dst.PlaneData(2),
                                  int(d[2]), w, h) == 0;
    }
    if (from == kNV12 && dst.format == kNV12) {
        libyuv::CopyPlane(data_[0], stride_[0], dst.PlaneData(0), int(d[0]), w, h);
        libyuv::CopyPlane(data_[1], stride_[1], dst.PlaneData(1), int(d[1]), ((w + 1) / 2) * 2,
                          (h + 1) / 2);
        return true;
    }
    return false;
}

}  // namespace zerivo::nerbo
