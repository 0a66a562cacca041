#pragma once
// Overlapped analysis frames: each call takes a hop of `Offset` new 16-bit samples and writes the
// last N samples seen (the N - Offset kept ones first, zeros after winopt_clear) times the window.
// Windows, i = 0 .. N-1: Hann 0.5 - 0.5 cos(2 pi i / (N - 1)) and Hamming 0.54 - 0.46 cos(...)
// (symmetric, computed in double, stored as float); triangular 2i / (N - 1) below N / 2 and
// 2 - 2i / (N - 1) from there, in single precision. A window of one sample is 1.
// Preconditions, checked by winopt_cfg and winopt_frame with the fatal report of RunTimeChecks.h
// from "winopt": 0 < Offset <= N, N - Offset <= OVERLAP_MAX, N <= WIN_MAX, wintype 0, 1 or 2. A
// null record or buffer logs one line and writes nothing. No call allocates.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t OVERLAP_MAX = 2047;
inline constexpr int32_t WIN_MAX = 2048;

struct OWAS {
    int16_t overlap[OVERLAP_MAX];  // the last N - Offset samples seen, oldest first
    float win[WIN_MAX];            // the window, N values used
    int32_t N;                     // frame (window) length
    int32_t Offset;                // hop: new samples per frame
    int32_t wintype;               // 0 Hann, 1 Hamming, 2 triangular
};

// Zeroes the kept samples.
void winopt_clear(OWAS* owas);
// Checks N, Offset and wintype (set by the caller) and fills the window.
void winopt_cfg(OWAS* owas);
// Takes Offset samples from `hop`, writes N windowed samples to `frame`.
void winopt_frame(OWAS* owas, const int16_t* hop, float* frame);

}  // namespace zanfo_apm
