#pragma once
// A small pseudo-random generator with one 64-bit state word (the encoders seed it with
// TimeMicros()). The seed is stored unchanged; any seed, 0 included, gives a usable sequence.
// Thread contract: one owner; not thread-safe.

#include <cstdint>

namespace avbase {

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t state() const { return state_; }
    // The next 32 random bits.
    uint32_t Rand();
    // A value in [low, high] (inclusive); low when high < low.
    uint32_t Rand(uint32_t low, uint32_t high);

  private:
    uint64_t state_;
};

}  // namespace avbase
