#pragma once
// The bounds the flat editor functions put on what they take, before any call reaches the editor:
// times and durations (microseconds) within a day, playback rates and frame rates within what an
// edit can play. Every sum of such values stays far from int64 overflow, so the arithmetic below
// only saturates as a second line. A value outside answers -2 (bad argument) with a log line.

#include <cstdint>

namespace zerivo::nerbo {

// Largest time, duration, overlap or tolerance: 24 h.
inline constexpr int64_t kNerboMaxTimeUs = int64_t{24} * 3600 * 1000000;
// Playback rate of a speed effect.
inline constexpr double kNerboMinRate = 0.1;
inline constexpr double kNerboMaxRate = 10.0;
// Preview and export frame rates.
inline constexpr double kNerboMinFps = 1.0;
inline constexpr double kNerboMaxFps = 240.0;

}  // namespace zerivo::nerbo
