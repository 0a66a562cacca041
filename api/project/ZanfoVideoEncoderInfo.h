#pragma once
// Encoder statistics for the application: plain values, 0 until set. Nothing in the library fills
// or reads one.

#include <cstdint>

namespace zanfo {

class ZanfoVideoEncoderInfo {
  public:
    int64_t encoderType = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t duration = 0;
    int64_t fps = 0;
    int64_t bitrateDiff = 0;
    int64_t keyframeDelay = 0;
    int64_t avgUseTime = 0;
    int64_t maxCacheFrame = 0;
};

}  // namespace zanfo
