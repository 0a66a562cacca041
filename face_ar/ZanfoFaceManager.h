#pragma once
// Finds faces in camera frames: takes the frame's 8-bit luma (the Y plane of NV12 and I420
// buffers, computed for BGRA, RGBA and RGB24 ones), scaled down by a box filter so that its longer
// side is at most kMaxDetectSide, makes its detector on first use for that plane's size (then
// gives it the detect count and mirror flag; while no factory answers one, each
// detection asks again), and answers one ZanfoFacePoint per face, at most the
// detect count, in the detector's order. Points are normalised, so scaling does not move them.
//
// Without an installed detector (FaceDetector.h) or for a frame it cannot read (null, PCM, an
// unknown format, a side above 16384) it answers no face; bad frames are logged.
// Runs on the caller's thread; not thread-safe (one manager per detection queue).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "face_ar/FaceDetector.h"
#include "face_ar/ZanfoFacePoint.h"
#include "platform/media/SampleBuffer.h"

namespace zanfo {

class ZanfoFaceManager {
  public:
    static constexpr uint32_t kMaxDetectSide = 640;

    // Detect count 1, no mirror, no detector yet.
    ZanfoFaceManager() = default;
    ZanfoFaceManager(const ZanfoFaceManager&) = delete;
    ZanfoFaceManager& operator=(const ZanfoFaceManager&) = delete;

    // A count below 1 is refused with a log line.
    void setDetectFaceCount(int32_t count);
    int32_t detectFaceCount() const { return detectFaceCount_; }
    void setCameraMirror(bool mirror);
    bool cameraMirror() const { return cameraMirror_; }

    std::vector<std::shared_ptr<ZanfoFacePoint>> detectFaceWithSampleBuffer(
        const std::shared_ptr<platform::SampleBuffer>& sampleBuffer);
    std::vector<std::shared_ptr<ZanfoFacePoint>> detectFaceWithSampleBuffer(
        const std::shared_ptr<platform::SampleBuffer>& sampleBuffer, int32_t rotate);

  private:
    std::vector<std::shared_ptr<ZanfoFacePoint>> detect(
        const std::shared_ptr<platform::SampleBuffer>& sampleBuffer, std::optional<int32_t> rotate);

    int32_t detectFaceCount_ = 1;
    bool cameraMirror_ = false;
    std::unique_ptr<FaceDetector> detector_;  // made on the first detection that finds a factory
    std::vector<uint8_t> luma_;               // computed luma of packed frames
    std::vector<uint8_t> scratch_;            // scaled luma
};

}  // namespace zanfo
