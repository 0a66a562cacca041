#pragma once
// Recording tempo arithmetic shared by the timing plugins: source time divided by the tempo gives
// recording time, in double precision, truncated toward zero. A tempo is usable only when it is
// finite and greater than 0; the plugins refuse any other value and keep the one they have.

#include <cmath>
#include <cstdint>

namespace zerivo::nerbo {

inline bool IsUsableTempo(double tempo) {
    return std::isfinite(tempo) && tempo > 0.0;
}

// `timeUs` / `tempo`, truncated toward zero. The tempo must be usable.
inline int64_t DivideByTempo(int64_t timeUs, double tempo) {
    return static_cast<int64_t>(static_cast<double>(timeUs) / tempo);
}

}  // namespace zerivo::nerbo
