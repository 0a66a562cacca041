#pragma once
// Result codes of the task framework (signed 32-bit, high bit set for faults).

#include <cstdint>

namespace avbase {

inline constexpr int32_t kTaskOk = 0;
// A task refused: a queue limit was reached, or the queue's thread refused the queue.
inline constexpr int32_t kTaskRefused = -1;
// A missing or invalid argument.
inline constexpr int32_t kTaskErrorInvalidParam = static_cast<int32_t>(0x80000066u);
// Not ready: the queue is stopped, the dispatcher is not running, or a one-shot timer has already
// fired (or is firing) when cancelled.
inline constexpr int32_t kTaskErrorNotReady = static_cast<int32_t>(0x800003E9u);
// No such looper or timer registration.
inline constexpr int32_t kTaskErrorNotFound = static_cast<int32_t>(0x800003EAu);

}  // namespace avbase
