#pragma once
// A peak limiter on float samples (16-bit scale) with an optional look-ahead of 63 samples. While
// a magnitude above `threshold` lies among the last 64 values seen since limiting began (a max
// tree of six levels, one climb per sample), the target gain is threshold / that maximum; else
// it is `unitygain`. The gain follows the target fast (weight 0.0999) and returns toward 1
// slowly (0.01 % of the distance a sample); an output that would still exceed the threshold is
// scaled down to it, so |out| <= threshold always holds. With `allowdelay` 1 the output is the
// input of 63 samples earlier, so a peak is met by a gain already lowered for it.
// The smoothing weights add up to 0.9998: without any overshoot the gain rests at about 0.998.
// Use: limiter_cfg, then set `threshold` (> 0) and `allowdelay`, then limiter_proc per block.
// Preconditions, checked with the fatal report of RunTimeChecks.h from "limiter": `allowdelay`
// 0 or 1 and the tree geometry limiter_cfg sets. A null record or buffer, or a threshold that is
// not above 0, logs one line and writes nothing. No call allocates; `out` may equal `in`.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kLimiterSize = 64;
inline constexpr int32_t kLimiterTreeNodes = 126;

struct Limiter {
    float unitygain;                   // 1: the gain aimed at when not limiting
    float gain;                        // gain applied to the last sample
    float smoothgain;                  // smoothed target gain
    float delayline[kLimiterSize];     // the last 64 input samples
    float maxtree[kLimiterTreeNodes];  // leaves, then the 32, 16, 8, 4 and 2 nodes above them
    int32_t pos;                       // slot of the current sample, 0 .. 63
    int32_t active;                    // 1 while limiting
    int32_t levels;                    // 6
    int32_t size;                      // 64
    int32_t mask;                      // 63
    float threshold;                   // largest output magnitude, set by the owner
    int32_t allowdelay;                // 0, or 1 for the 63-sample look-ahead; set by the owner
};

// Gains 1, delay line and tree zeroed, pos 0, not active, levels 6, size 64, mask 63.
void limiter_cfg(Limiter* lim);
// Returns 1 when a magnitude above `threshold` was seen in the block, else 0 (also for n < 1).
int32_t limiter_proc(Limiter* lim, const float* in, int32_t n, float* out);

}  // namespace zanfo_apm
