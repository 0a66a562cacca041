/*
 * Advances a 64-bit state by a constant, mixes it into 32 bits and scales those to a range.
 */
#include "engine/core/rtc/Random.h"

namespace avbase {

// splitmix64: every state, 0 included, yields a well-mixed sequence.
uint32_t Random::Rand() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t Random::Rand(uint32_t low, uint32_t high) {
    if (high <= low) return low;
    const uint64_t span = static_cast<uint64_t>(high) - low + 1;
    // For [10, 13] span is 4: a raw 0x80000000 gives 2, hence 12.
    return low + static_cast<uint32_t>(static_cast<uint64_t>(Rand()) * span >> 32);
}

}  // namespace avbase
