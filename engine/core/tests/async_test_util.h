#pragma once
// Shared constant of the task looper tests.

#include <chrono>

namespace avbase::async_task {

// How long these tests wait on a condition before they fail.
inline constexpr std::chrono::milliseconds kWaitTimeout = std::chrono::seconds(10);

}  // namespace avbase::async_task
