#pragma once
// A stopwatch of recording time on the monotonic clock. Once a stop time of 1 us or more is set,
// the elapsed time never passes it; Start clears the stop time. The speed is kept for callers and
// does not scale the elapsed time.
// Thread contract: any thread; stop time and start are guarded by a mutex, the speed is atomic.
// The time source can be replaced (tests drive their own time).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class ElapsedClock {
  public:
    using NowNanos = std::function<int64_t()>;

    // `now_ns` gives monotonic nanoseconds; empty means the steady clock.
    explicit ElapsedClock(NowNanos now_ns = {});

    void Start();
    void SetStopTime(int64_t stop_time_us);
    void SetSpeed(float speed) { speed_.store(speed); }
    float speed() const { return speed_.load(); }
    // Microseconds since Start, capped by a stop time of 1 or more.
    int64_t GetElapsedTime();

  private:
    const NowNanos now_ns_;
    platform::Mutex mutex_;
    int64_t stop_time_us_ GUARDED_BY(mutex_) = -1;
    std::atomic<float> speed_{1.0f};
    int64_t start_ns_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zerivo::nerbo
