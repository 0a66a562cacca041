#pragma once
// The two-band QMF split and merge of voice processing: a 32 kHz frame becomes a 0-8 kHz and an
// 8-16 kHz band at 16 kHz and back, through two polyphase branches of three cascaded first-order
// all-pass sections in 32-bit fixed point (coefficient sets {6418, 36982, 57261} and
// {21333, 49062, 63010}, Q16). 16-bit samples in and out, saturated. Each direction keeps two
// states of six values per channel, zero at the start and carried between frames.
// Limits: band lengths of at most kQmfMaxBand samples; a null pointer or a longer band logs one
// line (source "qmf") and writes nothing. No allocation. Thread contract: the states belong to
// one channel and one thread at a time.

#include <cstddef>
#include <cstdint>

namespace zanfo_apm {

inline constexpr size_t kQmfMaxBand = 320;
inline constexpr int kQmfStateValues = 6;

// Three all-pass sections over n values: section 1 from data to out, section 2 from out back to
// data, section 3 from data to out; state holds the section pairs.
void apm_allpass_qmf(int32_t* data, size_t n, int32_t* out, const uint16_t* coefficients,
                     int32_t* state);
// in: 2n samples; low and high receive n samples each.
void apm_qmf_analysis(const int16_t* in, size_t in_len, int16_t* low, int16_t* high,
                      int32_t* state1, int32_t* state2);
// low and high: n samples each; out receives 2n samples.
void apm_qmf_synthesis(const int16_t* low, const int16_t* high, size_t band_len, int16_t* out,
                       int32_t* state1, int32_t* state2);

}  // namespace zanfo_apm
