#pragma once
// The running statistics of one preview or one recording: its start in host time, the render
// timings and the rate at which the engine accepted captured frames. `render` and
// `captureAcceptRate` are null until the first reset, which restarts all three. toParam: the
// render keys, then "acfc" (accepted frames) and "rcfc" (refused frames). Not thread-safe: one
// owner thread (the recorder's main queue).

#include <cstdint>
#include <memory>

#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class ZanfoRecordRenderStat;
class ZanfoSuccessRateStat;

class ZanfoRecordStat {
  public:
    void reset();
    // Milliseconds since the last reset (since host time 0 before it).
    uint64_t durationInMS() const;
    ZanfoParamDict toParam() const;

    const std::shared_ptr<ZanfoRecordRenderStat>& render() const { return render_; }
    const std::shared_ptr<ZanfoSuccessRateStat>& captureAcceptRate() const {
        return captureAcceptRate_;
    }
    uint64_t beginTime() const { return beginTime_; }

  private:
    std::shared_ptr<ZanfoRecordRenderStat> render_;
    std::shared_ptr<ZanfoSuccessRateStat> captureAcceptRate_;
    uint64_t beginTime_ = 0;
};

}  // namespace zanfo
