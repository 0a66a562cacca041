/*
 * Turns a sample buffer into a luma plane, runs the detector on it and wraps the results as face
 * points. Both public detections go through one private method, which checks the frame, locks its
 * pixels, takes or computes luma, shrinks it, makes a detector if there is none and caps the
 * result. The setters store their value and pass it to an existing detector; one made later is
 * given the stored values. The luma and scratch vectors are reused between calls, so calls on one
 * manager must not overlap.
 */
#include "face_ar/ZanfoFaceManager.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include <algorithm>

#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace face_manager_detail {

constexpr const char* kFaceTag = "face_ar";
// Checked before the sides are narrowed to int for libyuv; even 16384 x 16384 = 268435456 pixels
// still fits in an int.
constexpr size_t kMaxFrameSide = 16384;

}  // namespace face_manager_detail

namespace fmd = face_manager_detail;

void ZanfoFaceManager::setDetectFaceCount(int32_t count) {
    if (count < 1) {
        UMB_LOGW(fmd::kFaceTag, "detect face count %d refused", count);
        return;
    }
    // Staying at 1 or more keeps the cast to size_t in detect from turning a negative count into a
    // huge one.
    detectFaceCount_ = count;
    if (detector_) detector_->setDetectFaceCount(count);
}

void ZanfoFaceManager::setCameraMirror(bool mirror) {
    cameraMirror_ = mirror;
    if (detector_) detector_->setCameraMirror(mirror);
}

std::vector<std::shared_ptr<ZanfoFacePoint>> ZanfoFaceManager::detectFaceWithSampleBuffer(
    const std::shared_ptr<platform::SampleBuffer>& sampleBuffer) {
    // An empty rotation is distinct from a rotate of 0, and the detector receives that difference.
    return detect(sampleBuffer, std::nullopt);
}

std::vector<std::shared_ptr<ZanfoFacePoint>> ZanfoFaceManager::detectFaceWithSampleBuffer(
    const std::shared_ptr<platform::SampleBuffer>& sampleBuffer, int32_t rotate) {
    return detect(sampleBuffer, rotate);
}

std::vector<std::shared_ptr<ZanfoFacePoint>> ZanfoFaceManager::detect(
    const std::shared_ptr<platform::SampleBuffer>& sampleBuffer, std::optional<int32_t> rotate) {
    std::vector<std::shared_ptr<ZanfoFacePoint>> faces;
    const std::shared_ptr<platform::PixelBuffer> buffer =
        sampleBuffer ? sampleBuffer->ImageBuffer() : nullptr;
    if (!buffer) {
        UMB_LOGW(fmd::kFaceTag, "detect face: no image in the sample");
        return faces;
    }
    const size_t width = buffer->Width();
    const size_t height = buffer->Height();
    if (width > fmd::kMaxFrameSide || height > fmd::kMaxFrameSide) {
        UMB_LOGW(fmd::kFaceTag, "detect face: frame %zux%zu too large", width, height);
        return faces;
    }
    // Held until the method returns, because for planar formats that need no scaling the detector
    // reads the buffer's own memory.
    platform::PixelBufferLock lock(*buffer, platform::kLockReadOnly);
    const uint8_t* base = buffer->BaseAddressOfPlane(0);
    const size_t stride = buffer->BytesPerRowOfPlane(0);
    if (!base) {
        UMB_LOGW(fmd::kFaceTag, "detect face: frame not readable");
        return faces;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int s = static_cast<int>(stride);
    FaceLumaPlane plane{base, static_cast<uint32_t>(width), static_cast<uint32_t>(height), stride};
    // Luma of packed formats (full range).
    std::vector<uint8_t>& luma = luma_;
    switch (buffer->Format()) {
        case platform::PixelFormat::kNV12VideoRange:
        case platform::PixelFormat::kNV12FullRange:
        case platform::PixelFormat::kI420VideoRange:
        case platform::PixelFormat::kI420FullRange:
            break;
        case platform::PixelFormat::kBGRA32:
        case platform::PixelFormat::kRGBA32:
        case platform::PixelFormat::kRGB24: {
            luma.resize(width * height);
            const auto format = buffer->Format();
            // libyuv names channels by little-endian word, so BGRA bytes are its ARGB and RGBA
            // bytes its ABGR; RAW means bytes in R, G, B order.
            const int r = format == platform::PixelFormat::kBGRA32
                              ? libyuv::ARGBToJ400(base, s, luma.data(), w, w, h)
                          : format == platform::PixelFormat::kRGBA32
                              ? libyuv::ABGRToJ400(base, s, luma.data(), w, w, h)
                              : libyuv::RAWToJ400(base, s, luma.data(), w, w, h);
            if (r != 0) {
                UMB_LOGW(fmd::kFaceTag, "detect face: luma conversion failed");
                return faces;
            }
            // The computed luma has no row padding, so its stride is the width, not the buffer's
            // stride.
            plane = {luma.data(), plane.width, plane.height, width};
            break;
        }
    }
    // Scaled down so that the longer side is at most kMaxDetectSide.
    const size_t longer = std::max(width, height);
    if (longer > kMaxDetectSide) {
        // Multiplies before dividing to keep precision: 1920x1080 becomes 640 by 1080 * 640 / 1920
        // = 360. A 4000x3 frame would get height 0, which the max raises to 1.
        const uint32_t sw = std::max<uint32_t>(1, uint32_t(width * kMaxDetectSide / longer));
        const uint32_t sh = std::max<uint32_t>(1, uint32_t(height * kMaxDetectSide / longer));
        scratch_.resize(size_t(sw) * sh);
        // Reads through `plane` rather than `base`, since the source may be the luma computed
        // above.
        libyuv::ScalePlane(plane.pixels, static_cast<int>(plane.bytesPerRow), w, h, scratch_.data(),
                           static_cast<int>(sw), static_cast<int>(sw), static_cast<int>(sh),
                           libyuv::kFilterBox);
        plane = {scratch_.data(), sw, sh, sw};
    }
    // Made only after scaling because the factory takes the final plane size, 640x360 for a
    // 1920x1080 frame. An empty factory or a null answer leaves the pointer null, and the next
    // detection tries again.
    if (!detector_) {
        if (auto factory = GetFaceDetectorFactory()) detector_ = factory(plane.width, plane.height);
        if (detector_) {
            detector_->setDetectFaceCount(detectFaceCount_);
            detector_->setCameraMirror(cameraMirror_);
        }
    }
    if (!detector_) return faces;
    const auto found = detector_->detect(plane, rotate);
    // Caps the answer here too, so a detector that returns more faces than it was told to track
    // does not exceed the count.
    const size_t count = std::min(found.size(), static_cast<size_t>(detectFaceCount_));
    for (size_t i = 0; i < count; ++i) {
        const DetectedFace& f = found[i];
        faces.push_back(std::make_shared<ZanfoFacePoint>(f.faceId, f.leftEye, f.rightEye, f.mouth));
    }
    return faces;
}

}  // namespace zanfo
