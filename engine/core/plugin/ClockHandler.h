#pragma once
// Anything that can be told a media time (microseconds): clocks and plugins. A handler may be
// called on whatever thread drives the clock that tells it, and must return quickly.

#include <cstdint>

namespace zerivo::nerbo {

class ClockHandler {
  public:
    virtual void NotifyReferenceTime(int64_t time_us) = 0;
    virtual ~ClockHandler() = default;
};

}  // namespace zerivo::nerbo
