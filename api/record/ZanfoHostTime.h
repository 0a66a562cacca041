#pragma once
// Host time of the recording layer: an unsigned 64-bit tick count that only moves forward, with
// the timebase (numerator / denominator) that turns ticks into nanoseconds. By default the ticks
// are the monotonic clock's nanoseconds (timebase 1/1). A process-wide source may be installed
// instead (tests install a stepped one); the timebase is read from the source when it is
// installed and kept. Every member is safe from any thread.

#include <cstdint>
#include <memory>

namespace zanfo {

struct ZanfoHostTimebase {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

class ZanfoHostTimeSource {
  public:
    virtual ~ZanfoHostTimeSource() = default;
    virtual uint64_t now() const = 0;
    virtual ZanfoHostTimebase timebase() const = 0;
};

class ZanfoHostTime {
  public:
    // The current host time in ticks.
    static uint64_t now();
    // The kept timebase of the current source (a zero part reads as 1).
    static ZanfoHostTimebase timebase();
    // `ticks` in nanoseconds (saturating at the largest 64-bit value).
    static uint64_t ticksToNanoseconds(uint64_t ticks);
    // Whole milliseconds from `begin` to now; 0 when now is not after `begin`.
    static uint64_t millisecondsSince(uint64_t begin);
    // Installs `source` process-wide (null restores the monotonic clock); answers the previous
    // one (null for the monotonic clock).
    static std::shared_ptr<ZanfoHostTimeSource> setSource(
        std::shared_ptr<ZanfoHostTimeSource> source);
};

}  // namespace zanfo
