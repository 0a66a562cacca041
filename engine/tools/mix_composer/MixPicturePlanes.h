#pragma once
// MixPicturePlanes: the planes of one decoded picture as the CPU compositor samples them: Y, Cb
// and Cr (planar, or one component of an interleaved pair), the chroma subsampling, and the
// colour description. Pictures in memory of the planar and semi-planar YUV formats (4:2:0,
// 4:2:2, 4:4:4) are read where they lie; pictures in pixel buffers (I420, NV12) are read while
// this object keeps the buffer locked; packed RGB (in memory or in a buffer) is converted into
// the caller's scratch as BT.601 video-range I420, as the read-back of a drawn RGB picture gives.
// valid() is false (logged by the caller) for a picture it cannot read.
// Ownership: borrows the frame and the scratch for its lifetime. Thread contract: one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tools/mix_composer/MixPlaneSampler.h"

namespace platform {
class PixelBuffer;
}

namespace zerivo::nerbo {

class VideoFrame;

class MixPicturePlanes {
  public:
    MixPicturePlanes(const VideoFrame& frame, std::vector<uint8_t>* scratch);
    ~MixPicturePlanes();
    MixPicturePlanes(const MixPicturePlanes&) = delete;
    MixPicturePlanes& operator=(const MixPicturePlanes&) = delete;

    bool valid() const { return valid_; }
    const MixPlane& plane(int32_t index) const { return planes_[index]; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // log2 of the chroma subsampling on each axis.
    int32_t chromaShiftX() const { return shiftX_; }
    int32_t chromaShiftY() const { return shiftY_; }
    uint32_t colorSpace() const { return colorSpace_; }
    uint32_t colorRange() const { return colorRange_; }
    // A format that is full range unless the frame says otherwise.
    bool fullRangeFormat() const { return fullRangeFormat_; }

  private:
    // The planes of a planar (chromaStep 1) or semi-planar (2) layout.
    void SetYuv(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v,
                int32_t chromaStride, int32_t chromaStep, int32_t shiftX, int32_t shiftY);
    // Packed RGB (libyuv's four-character order) into the scratch as I420.
    bool ConvertPacked(const uint8_t* pixels, int32_t stride, uint32_t fourcc,
                       std::vector<uint8_t>* scratch);

    MixPlane planes_[3];
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t shiftX_ = 1;
    int32_t shiftY_ = 1;
    uint32_t colorSpace_ = 0;
    uint32_t colorRange_ = 0;
    bool fullRangeFormat_ = false;
    bool valid_ = false;
    std::shared_ptr<platform::PixelBuffer> locked_;
};

}  // namespace zerivo::nerbo
