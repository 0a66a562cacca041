/*
 * Builds a face point that stores the given points unchanged, plus a copy of their coordinates
 * narrowed to float and laid out as x, y pairs.
 */
#include "face_ar/ZanfoFacePoint.h"

namespace zanfo {

ZanfoFacePoint::ZanfoFacePoint(int64_t faceId, platform::Point leftEye, platform::Point rightEye,
                               platform::Point mouth)
    : faceId_(faceId),
      leftEye_(leftEye),
      rightEye_(rightEye),
      mouth_(mouth),
      data_{static_cast<float>(leftEye.x),  static_cast<float>(leftEye.y),
            static_cast<float>(rightEye.x), static_cast<float>(rightEye.y),
            static_cast<float>(mouth.x),    static_cast<float>(mouth.y)} {}

}  // namespace zanfo
