#pragma once
// The clock of the asynchronous task facility: monotonic milliseconds since the library was
// loaded, and the conversion of such a time into wall-clock microseconds. Safe from any thread.

#include <cstdint>

namespace avbase::async_task {

// Monotonic milliseconds since load (the start point is taken by a load-time initialiser);
// never below 1, so that 0 can mean "no time".
int64_t NowMs();

// Wall-clock microseconds since 1970 of a NowMs() time: wall now - (NowMs() - ms) * 1000.
int64_t ToWallClockUs(int64_t ms);

}  // namespace avbase::async_task
