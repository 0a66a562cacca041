#pragma once
// Pitch period of 20 ms frames of 8 kHz speech. Each frame loses its mean, runs through a
// fifth-order low-pass (flat to 800 Hz, below -50 dB from 1200 Hz) and a 9-sample moving
// average, and joins the previous filtered frame in `win`. A frame above `energy_thr` dB is
// searched by normalised cross-correlation against itself one lag earlier in three lag ranges,
// 80..147, 40..79 and 20..39; a shorter range wins when its best score reaches 0.96 of the
// chosen one. The frame is voiced when the mean of the three maxima plus the chosen one exceeds
// `score_thr`.
// Use: pitch_reset, set the thresholds (30 dB and 1.0 in voice processing), pitch_cfg, then one
// pitch_proc per frame. Limits (record and frame present, n = N_FRAMELEN, filters as pitch_cfg
// left them) are checked on every call: a broken one writes nothing, logs one line (source
// "estpitch") and gives 0. No allocation. Thread contract: no locks; one owner, one thread at a
// time per record.

#include <cstdint>

#include "engine/audio/dsp/FilterBanks.h"

namespace zanfo_aem {

inline constexpr int N_FRAMELEN = 160;  // samples per frame at 8000 Hz
inline constexpr int kPitchLagMin = 20;
inline constexpr int kPitchLagMax = 147;

struct pitch_memory {
    float nccf;                   // score of the last frame; 0 when it was not searched
    filter_memory lp;             // anti-alias low-pass, direct-form IIR, 6 + 6 coefficients
    filter_memory ma;             // moving average of 9 samples
    int16_t win[2 * N_FRAMELEN];  // previous filtered frame, then the current one
    int32_t enable;               // 1 after pitch_reset; 0 makes every frame unvoiced
    float energy_thr;             // frame level in dB that a searched frame must exceed
    float score_thr;              // score that a voiced frame must exceed
};

// Zeroes `win`, clears both filters' state and sets `enable` = 1; thresholds and filter
// configuration stay.
void pitch_reset(pitch_memory* mem);
// Loads the configuration and coefficients of `lp` and `ma`. Returns 1 (0 without a record).
int pitch_cfg(pitch_memory* mem);
// One frame of N_FRAMELEN samples: the pitch lag in samples (20..147) of a voiced frame, else 0.
// The score stays in `nccf`. The window and the filters move on for every valid frame, voiced or
// not.
int pitch_proc(pitch_memory* mem, const int16_t* frame, int n);

}  // namespace zanfo_aem
