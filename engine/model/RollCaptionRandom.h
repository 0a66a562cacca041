#pragma once
// RollCaptionRandom: where the roll-caption scheduler draws its choices from. Next (min, max)
// answers an integer in [min, max], both included. The default source seeds a new
// minimal-standard linear congruential generator (multiplier 48271, modulus 2^31 - 1) from the
// system's random device at every draw (seed 0 becomes 1). Tests inject their own source.
//
// Thread contract: the default source keeps no state and may be used from any thread; other
// sources state their own.

#include <cstdint>
#include <memory>

namespace zerivo::nerbo {

class RollCaptionRandom {
  public:
    virtual ~RollCaptionRandom() = default;
    virtual int32_t Next(int32_t min, int32_t max) = 0;
};

class DeviceSeededRandom : public RollCaptionRandom {
  public:
    int32_t Next(int32_t min, int32_t max) override;
};

// A uniform integer in [min, max] from a minimal-standard generator with `seed` (taken modulo
// 2^31 - 1, 0 becoming 1). The one mapping both sources use.
int32_t MinStdUniform(uint64_t seed, int32_t min, int32_t max);

}  // namespace zerivo::nerbo
