#pragma once
// The process-wide level table of voice processing: entry i is the level of the 16-bit amplitude
// i in dB relative to full scale, 20 * log10(i * 3.0517578e-5) with the product in single
// precision and the logarithm in double precision, stored as float. Entry 0 is minus infinity,
// entry 32768 is 0 dB; entry 32769 exists so that any |sample| + 1 stays inside.
// Thread contract: any thread. The table is filled exactly once, by the first caller (the others
// wait for it), and is read-only afterwards; it is never freed.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kDbTableSize = 32770;

// The filled table of kDbTableSize values; fills it on the first call.
const float* LevelDbTable();

}  // namespace zanfo_apm
