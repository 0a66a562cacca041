#pragma once
// Timing of the frames a recorder renders: `inner` (the engine taking a frame, slow above 80 ms)
// and the application's custom render callbacks `customT2T` (texture to texture), `customB2T`
// (sample buffer to texture) and `customB2B` (sample buffer to pixel buffer). Each is made on its
// first read. toParam: "airc" "mirc" "rfc" "rd" "src" from `inner` (zeros when never read), then
// "attrc" "mttrc", "abtrc" "mbtrc", "abbrc" "mbbrc" for the custom timings that exist. Not
// thread-safe: one owner thread.

#include <cstdint>
#include <memory>

#include "sdk/public/ZanfoParamDict.h"

namespace zanfo {

class ZanfoElapsedTimeStat;

class ZanfoRecordRenderStat {
  public:
    static constexpr uint64_t kInnerSlowThresholdMs = 80;

    const std::shared_ptr<ZanfoElapsedTimeStat>& inner();
    const std::shared_ptr<ZanfoElapsedTimeStat>& customT2T();
    const std::shared_ptr<ZanfoElapsedTimeStat>& customB2T();
    const std::shared_ptr<ZanfoElapsedTimeStat>& customB2B();

    // The statistic's keys; reads the timings without making them.
    ZanfoParamDict toParam() const;

  private:
    std::shared_ptr<ZanfoElapsedTimeStat> inner_;
    std::shared_ptr<ZanfoElapsedTimeStat> customT2T_;
    std::shared_ptr<ZanfoElapsedTimeStat> customB2T_;
    std::shared_ptr<ZanfoElapsedTimeStat> customB2B_;
};

}  // namespace zanfo
