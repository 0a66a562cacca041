/*
 * Reads the system clock through one stateless instance that is never destroyed, so the reference
 * from System() stays usable during exit.
 */
#include "platform/CaptureClock.h"

#include <chrono>

#include "platform/NoDestructor.h"

namespace platform {

namespace {
class SystemCaptureClock final : public CaptureClock {
  public:
    int64_t NowUs() const override { return SystemClockNowUs(); }
};
}  // namespace

int64_t SystemClockNowUs() {
    // Ticks finer than a microsecond are cut off, not rounded.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const CaptureClock& CaptureClock::System() {
    static NoDestructor<SystemCaptureClock> clock;
    return *clock;
}

}  // namespace platform
