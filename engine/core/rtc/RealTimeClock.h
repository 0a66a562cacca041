#pragma once
// One process-wide clock object for monotonic time and for wall-clock time in NTP form. The
// operations are virtual so that a test can stand in its own clock; the NTP conversions read the
// wall clock through CurrentTimeVal(). Stateless: safe from any thread. The instance returned by
// GetRealTimeClock() lives in static storage for the whole process.

#include <cstdint>

namespace avbase {

// Wall-clock time of day since 1970-01-01 00:00:00 UTC.
struct TimeVal {
    int64_t seconds = 0;
    int64_t microseconds = 0;
};

class RealTimeClock {
  public:
    // Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
    static constexpr int64_t kNtpJan1970 = 2208988800LL;

    virtual ~RealTimeClock() = default;

    // Monotonic milliseconds and microseconds (TimeMillis, TimeMicros).
    virtual int64_t TimeInMilliseconds() const;
    virtual int64_t TimeInMicroseconds() const;
    // NTP timestamp: seconds since 1900 (mod 2^32) in the high 32 bits, the fraction of a second
    // in units of 2^-32 in the low 32 bits.
    virtual uint64_t CurrentNtpTime() const;
    // NTP time in milliseconds: (seconds since 1900 mod 2^32) * 1000 + rounded milliseconds.
    virtual int64_t CurrentNtpInMilliseconds() const;
    // The wall clock (gettimeofday).
    virtual TimeVal CurrentTimeVal() const;
};

// The process-wide clock.
RealTimeClock* GetRealTimeClock();

}  // namespace avbase
