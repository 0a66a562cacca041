/*
 * Draws one pseudo-random float from a seed the caller keeps, advancing it one step.
 */
#include "engine/audio/effects/UniformRandom.h"

namespace zanfo_aem {

float uniform(unsigned* seed, float lo, float hi) {
    if (!seed) return lo;
    *seed = (2045u * *seed + 1u) & 0xFFFFFu;
    return lo + static_cast<float>(*seed) * 9.536743e-7f * (hi - lo);
}

}  // namespace zanfo_aem
