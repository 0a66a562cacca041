#pragma once
// CaptureClock: the clock capture stand-ins stamp their buffers with, in microseconds. The system
// clock (std::chrono::system_clock, the clock callers stamp captured frames in) or a stepped clock
// that tests set and advance, so that capture timing never depends on the machine's speed.
// Thread contract: NowUs, Set and Advance may be called from any thread.

#include <atomic>
#include <cstdint>

namespace platform {

class CaptureClock {
  public:
    virtual ~CaptureClock() = default;
    virtual int64_t NowUs() const = 0;
    // The process's system clock.
    static const CaptureClock& System();
};

// Microseconds of the system clock since its epoch.
int64_t SystemClockNowUs();

class SteppedCaptureClock final : public CaptureClock {
  public:
    explicit SteppedCaptureClock(int64_t startUs = 0) : now_(startUs) {}
    int64_t NowUs() const override { return now_.load(); }
    void Set(int64_t us) { now_.store(us); }
    void Advance(int64_t us) { now_.fetch_add(us); }

  private:
    std::atomic<int64_t> now_;
};

}  // namespace platform
