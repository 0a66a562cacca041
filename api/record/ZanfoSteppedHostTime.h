#pragma once
// A host-time source that moves only when told: for tests of code that measures host time.
// Starts at tick 1,000,000 with timebase 1/1 (ticks are nanoseconds) unless given another; the
// timebase is read by ZanfoHostTime when the source is installed. Safe from any thread.

#include <atomic>
#include <cstdint>

#include "api/record/ZanfoHostTime.h"

namespace zanfo {

class ZanfoSteppedHostTime final : public ZanfoHostTimeSource {
  public:
    explicit ZanfoSteppedHostTime(ZanfoHostTimebase timebase = {}, uint64_t start = 1'000'000)
        : timebase_(timebase), ticks_(start) {}

    uint64_t now() const override { return ticks_.load(std::memory_order_acquire); }
    ZanfoHostTimebase timebase() const override { return timebase_; }

    void advanceTicks(uint64_t ticks) { ticks_.fetch_add(ticks, std::memory_order_acq_rel); }
    // Moves by `ms` milliseconds, rounded down to whole ticks of the timebase.
    void advanceMilliseconds(uint64_t ms) {
        const unsigned __int128 ns = static_cast<unsigned __int128>(ms) * 1'000'000u;
        const uint32_t numer = timebase_.numer ? timebase_.numer : 1;
        const uint32_t denom = timebase_.denom ? timebase_.denom : 1;
        advanceTicks(static_cast<uint64_t>(ns * denom / numer));
    }
    void setTicks(uint64_t ticks) { ticks_.store(ticks, std::memory_order_release); }

  private:
    const ZanfoHostTimebase timebase_;
    std::atomic<uint64_t> ticks_;
};

}  // namespace zanfo
