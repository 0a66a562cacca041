#pragma once
// The compressor's gain ramp over one millisecond of a band: out[i] = (x[i] x ((g + i step) >> 4))
// >> 16, saturated to 16 bits, in place. The wide form runs four samples at a time in double
// lanes where every intermediate value is an integer below 2^53 (gains below 2^36), and gives
// the same samples; elsewhere, and without AVX2, the plain form runs. No state; no allocation.

#include <cstdint>

namespace zanfo_apm {

void AgcGainRamp(int16_t* samples, int n, int64_t g, int64_t step, bool wide);

}  // namespace zanfo_apm
