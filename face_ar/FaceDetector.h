#pragma once
// The face detector behind ZanfoFaceManager (its "face panel"): made for one luma-plane size,
// told how many faces to track and whether the camera is mirrored, then asked for the faces of
// each 8-bit luma plane, optionally turned by a rotation in degrees. Points are normalised to
// the plane as the caller passed it (0..1, origin top left).
//
// No detector ships with the library: until one is installed process-wide
// (SetFaceDetectorFactory) every detection answers no face. Tests install a scripted one.
// A detector is used from one thread at a time (its manager's caller). The factory slot is safe
// from any thread; a manager takes the factory of the moment when it makes its detector.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

namespace zanfo {

struct FaceLumaPlane {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bytesPerRow = 0;
};

struct DetectedFace {
    int64_t faceId = 0;
    platform::Point leftEye;
    platform::Point rightEye;
    platform::Point mouth;
};

class FaceDetector {
  public:
    virtual ~FaceDetector() = default;
    virtual void setDetectFaceCount(int32_t count) = 0;
    virtual void setCameraMirror(bool mirror) = 0;
    // `rotate` is empty for a detection without rotation.
    virtual std::vector<DetectedFace> detect(const FaceLumaPlane& plane,
                                             std::optional<int32_t> rotate) = 0;
};

// Makes a detector for planes of width x height; may answer null (no detector).
using FaceDetectorFactory =
    std::function<std::unique_ptr<FaceDetector>(uint32_t width, uint32_t height)>;

// Installs the process-wide factory (empty: none) and answers the previous one.
FaceDetectorFactory SetFaceDetectorFactory(FaceDetectorFactory factory);
FaceDetectorFactory GetFaceDetectorFactory();

}  // namespace zanfo
