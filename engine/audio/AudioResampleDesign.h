#pragma once
// AudioResampleDesign: the per-phase weights of the resampler. A rate pair in/out (reduced) has
// `out` output phases; output k = Q out + p sits at input position k in / out exactly (no lag) and
// is the dot product of `taps` input samples from Q in + first[p] with the Q14 weights of phase p
// (the last[p] + 1 first of them nonzero; the rest pad `taps` to a multiple of 4).
// The weights are the cubic kernel (parameter -0.75) over a filtered signal:
// - up by 1.45 or more: on the input samples filtered by a 17-tap equaliser that undoes the
//   kernel's droop up to the input's Nyquist (-6 dB there without it);
// - down (out < in): on the input interpolated to twice its rate through a low-pass at the
//   output's Nyquist, which takes out what would alias, with the same equalisation up to it;
// - up by less (44.1 -> 48, 32 -> 44.1 kHz): the same doubled grid, cut just above the input's
//   Nyquist, since the kernel's images of the upper band would fold back below the output's.
// Each phase's weights sum to 1.0 exactly (16384), so a constant comes out unchanged.
// Thread contract: pure functions; the caller owns the bank.

#include <cstdint>

namespace zerivo::nerbo {

struct AudioResampleBank {
    static constexpr int kMaxPhases = 640;     // 44.1 -> 64 kHz
    static constexpr int kMaxTaps = 148;       // 48 -> 8 kHz
    static constexpr int kMaxWeights = 17640;  // 64 -> 44.1 kHz: 441 phases of 40
    int32_t phases = 0;
    int32_t taps = 0;
    int32_t first[kMaxPhases];     // input offset of the first tap from the period start Q in
    int16_t last[kMaxPhases];      // index of the last nonzero weight
    int16_t weights[kMaxWeights];  // phase-major, `taps` per phase, Q14
};

// Fills `bank` for the reduced pair in/out (in != out, both >= 1); false when the pair needs more
// phases, taps or weights than the bank holds.
bool AudioResampleDesignBank(int64_t in, int64_t out, AudioResampleBank* bank);

}  // namespace zerivo::nerbo
