#pragma once
// A DC remover for 16-bit or float PCM, mono or interleaved stereo. Per block and channel the
// estimate moves to 0.9 x estimate + 0.1 x block mean, and the subtracted offset ramps linearly
// from the previous estimate at the block's first frame to the new one at its last, so the output
// has no step at block boundaries. The ramp runs over the interleaved index: the left and right
// samples of a frame take the same offset position. A block of one frame subtracts the previous
// estimate (no ramp) and still moves the estimate. The 16-bit variant saturates and truncates
// toward zero; the float variant does not clip.
// Preconditions, checked with the fatal report of RunTimeChecks.h from "rmdc": `channel` 1 or 2.
// A null record or buffer, or an odd stereo count, logs one line and writes nothing. n <= 0 does
// nothing. No call allocates; `out` may equal `in`.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_apm {

struct RMDC {
    float dc[2];         // estimate per channel
    int32_t channel;     // 1, or 2 for interleaved stereo
    int32_t samplerate;  // Hz; the processing does not depend on it
};

// Both estimates 0.
void rmdc_reset(RMDC* rm);
// Checks the configuration written by the owner (channel, samplerate).
void rmdc_cfg(RMDC* rm);
// n interleaved samples.
void rmdc_proc(RMDC* rm, const int16_t* in, int32_t n, int16_t* out);
void rmdc_procf(RMDC* rm, const float* in, int32_t n, float* out);

}  // namespace zanfo_apm
