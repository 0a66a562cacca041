#pragma once
// A clock that TimeMillis and TimeMicros (MonotonicTime.h) read instead of the system's: a
// function answering microseconds. Null puts the system clock back. For tests of time-dependent
// rules; install it before the code under test runs and remove it afterwards. Safe from any
// thread (the hook itself must be too).

#include <cstdint>

namespace avbase {

using ClockHookMicros = int64_t (*)();
void SetClockHook(ClockHookMicros hook);

}  // namespace avbase
