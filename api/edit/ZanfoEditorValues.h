#pragma once
// Conversions of the editor's public values into the engine's integers without undefined
// behaviour: sizes and counts clamp into 32 bits (NaN gives 0), microsecond figures saturate.
// Plain functions, any thread.

#include <cmath>
#include <cstdint>
#include <limits>

namespace zanfo::detail {

// A size or position truncated toward zero into int32 (NaN: 0; beyond the range: its end).
inline int32_t SizeToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

inline int32_t ClampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int32_t ClampToInt32(uint64_t value) {
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(value);
}

}  // namespace zanfo::detail
