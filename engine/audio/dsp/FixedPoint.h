#pragma once
// Integer routines of the fixed-point signal-processing library: square root, largest absolute
// value and 32-by-16 division. Integer arithmetic only; no state, no allocation.
// Thread contract: any thread.

#include <cstddef>
#include <cstdint>

namespace zanfo_apm {

// About sqrt(|value|) (a six-term series of sqrt(1 + x)); 0 for 0; INT32_MIN counts as
// INT32_MAX.
int32_t spl_sqrt(int32_t value);
// sqrt(in) for a normalised Q31 value (0.5 <= in / 2^31 < 1), in Q31.
int32_t spl_sqrt_local(int32_t in);
// The largest |v[i]|, at most 32767 (|-32768| gives 32767); 0 for n = 0 or a null vector (which
// also logs one line).
int16_t spl_maxabs_w16(const int16_t* v, size_t n);
// num / den truncated toward zero; den = 0 gives INT32_MAX, and so does INT32_MIN / -1, whose
// quotient does not fit.
int32_t spl_div_w32w16(int32_t num, int16_t den);
// The low 16 bits of num / den truncated toward zero; den = 0 gives 32767.
int16_t spl_div_w32w16_resw16(int32_t num, int16_t den);

}  // namespace zanfo_apm
