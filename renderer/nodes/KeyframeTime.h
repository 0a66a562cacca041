#pragma once
// Time arithmetic of keyframe actions on signed 64-bit microseconds that never overflows:
// sums and differences saturate, a float turned into an integer is clamped to the int64 range
// (NaN gives 0). Pure functions, any thread.

#include <cstdint>

namespace tolm::keyframe_time {

// pts - (start + offset), saturated.
int64_t Elapsed(int64_t pts, int64_t start, int64_t offset);
// elapsed / duration in single precision; duration must not be 0.
float Progress(int64_t elapsed, int64_t duration);
// The number of whole cycles of a progress: trunc(p), clamped.
int64_t Cycle(float progress);
// elapsed % duration with the dividend's sign; duration must not be 0.
int64_t Remainder(int64_t elapsed, int64_t duration);
// trunc(value * ratio), clamped.
int64_t Scaled(int64_t value, float ratio);
// Saturated a + b.
int64_t Add(int64_t a, int64_t b);

}  // namespace tolm::keyframe_time
