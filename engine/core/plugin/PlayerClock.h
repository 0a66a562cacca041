#pragma once
// A clock that maps the driver's time through a speed and an offset:
//   played = offset + time                   when the speed is 0 (no scaling)
//   played = speed * time + offset           otherwise, truncated toward zero
// and increments likewise (played + speed * increment). Arithmetic is done in double, so times
// stay exact to the microsecond far beyond what a float could hold.
// Thread contract: as Clock; offset and speed are atomics and may be set from any thread.

#include <atomic>
#include <cstdint>

#include "engine/core/plugin/Clock.h"

namespace zerivo::nerbo {

class PlayerClock : public Clock {
  public:
    void SetOffset(int64_t offset_us) { offset_us_.store(offset_us); }
    void SetSpeed(double speed) { speed_.store(speed); }
    int64_t offset() const { return offset_us_.load(); }
    double speed() const { return speed_.load(); }

    void UpdatePlayedTime(int64_t time_us) override;
    void UpdateIncrementPlayedTime(int64_t increment_us) override;

  private:
    std::atomic<int64_t> offset_us_{0};
    std::atomic<double> speed_{0.0};
};

}  // namespace zerivo::nerbo
