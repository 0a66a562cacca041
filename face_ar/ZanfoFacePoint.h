#pragma once
// One detected face: an identity stable while the face is tracked, and the left eye, right eye
// and mouth normalised to the frame (0..1, origin top left). getData answers the same six values
// as floats (left eye x, y, right eye x, y, mouth x, y) stored inside the object, valid while it
// lives; getDataLength answers 6.
//
// Immutable once made; share freely across threads. Held by std::shared_ptr.

#include <array>
#include <cstdint>

#include "platform/Geometry.h"

namespace zanfo {

class ZanfoFacePoint {
  public:
    ZanfoFacePoint() = default;
    ZanfoFacePoint(int64_t faceId, platform::Point leftEye, platform::Point rightEye,
                   platform::Point mouth);

    int64_t faceId() const { return faceId_; }
    platform::Point leftEye() const { return leftEye_; }
    platform::Point rightEye() const { return rightEye_; }
    platform::Point mouth() const { return mouth_; }

    const float* getData() const { return data_.data(); }
    static constexpr int32_t getDataLength() { return 6; }

  private:
    int64_t faceId_ = 0;
    platform::Point leftEye_;
    platform::Point rightEye_;
    platform::Point mouth_;
    std::array<float, 6> data_{};
};

}  // namespace zanfo
