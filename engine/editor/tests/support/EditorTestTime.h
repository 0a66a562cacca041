#pragma once
// Time unit of the editor tests.

#include <cstdint>

namespace editor_test {

inline constexpr int64_t kS = 1'000'000;  // one second in microseconds

}  // namespace editor_test
