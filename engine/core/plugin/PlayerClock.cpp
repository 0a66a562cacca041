/*
 * Computes the played time from the driver's time or an increment, and hands it to the base clock
 * to store and announce.
 */
#include "engine/core/plugin/PlayerClock.h"

namespace zerivo::nerbo {

void PlayerClock::UpdatePlayedTime(int64_t time_us) {
    const double speed = speed_.load();
    const int64_t offset = offset_us_.load();
    // Speed 1.5, time 1001 and offset 100 give 1601.5, stored as 1601.
    const int64_t played = speed == 0.0
                               ? offset + time_us
                               : static_cast<int64_t>(speed * static_cast<double>(time_us) +
                                                      static_cast<double>(offset));
    StoreAndNotifyPlayedTime(played);
}

void PlayerClock::UpdateIncrementPlayedTime(int64_t increment_us) {
    const double speed = speed_.load();
    const int64_t current = GetPlayedTime();
    // No offset is added, as the current played time is the starting point: 1000 plus 10 at speed
    // 2 gives 1020.
    const int64_t played = speed == 0.0
                               ? current + increment_us
                               : static_cast<int64_t>(speed * static_cast<double>(increment_us) +
                                                      static_cast<double>(current));
    StoreAndNotifyPlayedTime(played);
}

}  // namespace zerivo::nerbo
