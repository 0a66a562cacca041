#pragma once
// The clock reading a record takes as its time ("stm") when it is built. Records normally read the
// wall clock at build time; a sender that stamps its event and has the record built later on
// another thread sets that stamp for the build with a ScopedRecordTime, so the record carries the
// moment the event was sent. The NTP offset is added to either reading the same way.
//
// Thread contract: a scope applies to the thread that made it; scopes nest (the innermost wins)
// and must end in reverse order on that thread.

#include <cstdint>

namespace umb_stat {

class ScopedRecordTime {
  public:
    // millis: wall-clock milliseconds; 0 or less leaves the clock in charge.
    explicit ScopedRecordTime(int64_t millis);
    ~ScopedRecordTime();
    ScopedRecordTime(const ScopedRecordTime&) = delete;
    ScopedRecordTime& operator=(const ScopedRecordTime&) = delete;

  private:
    int64_t previous_;
};

// The stamp of the innermost scope on this thread, else the wall clock (ms).
int64_t RecordTimeMillis();

}  // namespace umb_stat
