#pragma once
// The engine's last encoder report: encoder type, duration, bitrate difference, average time per
// frame and the largest number of frames waiting. toParam: "aec" (avgUseTime) and "mebqs"
// (maxCacheFrame). A plain value.

#include <cstdint>

#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class ZanfoRecordEncoderStat {
  public:
    int64_t encoderType() const { return encoderType_; }
    void setEncoderType(int64_t value) { encoderType_ = value; }
    int64_t duration() const { return duration_; }
    void setDuration(int64_t value) { duration_ = value; }
    int64_t bitrateDiff() const { return bitrateDiff_; }
    void setBitrateDiff(int64_t value) { bitrateDiff_ = value; }
    int64_t avgUseTime() const { return avgUseTime_; }
    void setAvgUseTime(int64_t value) { avgUseTime_ = value; }
    int64_t maxCacheFrame() const { return maxCacheFrame_; }
    void setMaxCacheFrame(int64_t value) { maxCacheFrame_ = value; }

    ZanfoParamDict toParam() const { return {{"aec", avgUseTime_}, {"mebqs", maxCacheFrame_}}; }

  private:
    int64_t encoderType_ = 0;
    int64_t duration_ = 0;
    int64_t bitrateDiff_ = 0;
    int64_t avgUseTime_ = 0;
    int64_t maxCacheFrame_ = 0;
};

}  // namespace zanfo
