#pragma once
// Smoothers of a per-frame pitch track and moving windows over small 16-bit values.
// pitchavg_proc gates each raw lag against its neighbours (`delay` frames of look-ahead, so a
// result describes the frame `delay` calls back) and returns the mean of the last `avglen`
// accepted lags once more than `minrun` candidates in a row were accepted, else 0.
// periodavg_proc applies the same gate to the lags but averages the frame scores (in units of
// 1/10000 inside the record); it needs a record of its own. valueagv_proc is a moving average and
// valuesum_proc a moving sum over the last `len` values.
// Use: reset, cfg (then, if wanted, the owner's own gate configuration), one call per frame.
// Limits (records and buffers present; `delay` 1..4, `prevnum` >= 0, `delay` + `prevnum` <= 5,
// `avglen` 1..49; `len` 1..256 with `pos` below it; values for valuesum_proc within 16 bits) are
// checked on every call: a broken one writes nothing, logs one line (source "estpitch") and the
// call gives 0 (valuesum_proc: the unchanged window sum). Raw lags and scaled scores are clamped
// to +-2^25 so that the window sums cannot overflow. No allocation. Thread contract: no locks;
// one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_aem {

inline constexpr int kPitchAvgRaw = 6;
inline constexpr int kPitchAvgHistory = 50;
inline constexpr int kValueAgvSlots = 256;

struct pitchavg_memory {
    int32_t raw[kPitchAvgRaw];       // last raw lags, newest last
    int32_t hist[kPitchAvgHistory];  // last accepted values, newest last
    int32_t jumpflag;      // 1 after a candidate with non-zero neighbours failed a jump test
    int32_t sum;           // sum of the last `avglen` accepted values
    int32_t run;           // consecutive accepted candidates
    float out;             // last result
    int32_t count;         // results folded into `mean`
    float mean;            // running mean of the results that passed `minrun`
    int32_t delay;         // frames of look-ahead, 1..4
    int32_t prevnum;       // earlier raw lags that must be non-zero
    int32_t avglen;        // averaging window, 1..49
    int32_t minrun;        // a result needs run > minrun
    int32_t maxup_prev;    // largest rise against the previous raw lag
    int32_t maxdown_prev;  // largest fall against the previous raw lag
    int32_t maxup_next;    // largest rise against the next raw lag
    int32_t maxdown_next;  // largest fall against the next raw lag
};

struct valueagv_memory {
    int16_t hist[kValueAgvSlots];
    int32_t pos;  // next slot
    int32_t sum;  // sum of the window
    float scale;  // 1 / len
    int32_t len;  // window length, 1..256
};

// Zeroes raw, hist, jumpflag, sum, run, count and mean; the configuration stays.
void pitchavg_reset(pitchavg_memory* mem);
// Default gate: delay 1, prevnum 1, avglen 8, minrun 9, rises and falls 20, 20, 20, 22.
void pitchavg_cfg(pitchavg_memory* mem);
// The smoothed lag of the frame `delay` calls back; 0.0 while the run is too short.
float pitchavg_proc(pitchavg_memory* mem, int lag);
// The smoothed score under the gate of the lags; 0.0 while the run is too short.
float periodavg_proc(pitchavg_memory* mem, int lag, float score);

// Zeroes hist, pos, sum and scale; `len` stays.
void valueagv_reset(valueagv_memory* mem);
// scale = 1 / len.
void valueagv_cfg(valueagv_memory* mem);
// out[i] = the window mean after in[i], truncated toward zero; in may equal out.
void valueagv_proc(valueagv_memory* mem, const int16_t* in, int n, int16_t* out);
// Pushes one value (within 16 bits) and returns the window sum.
int valuesum_proc(valueagv_memory* mem, int value);

}  // namespace zanfo_aem
