#pragma once
// A small uniform random draw over a caller-held seed: the same linear congruential step as the
// signal generator's noise, seed = (2045 seed + 1) mod 2^20, scaled into [lo, hi).
// Thread contract: the seed belongs to the caller; no shared state.

namespace zanfo_aem {

// Advances *seed and returns lo + seed x 9.536743e-7 x (hi - lo); lo for a null seed.
float uniform(unsigned* seed, float lo, float hi);

}  // namespace zanfo_aem
