#pragma once
// The packed real transform of the speex-derived echo stages, over kissfft's real FFT. A forward
// transform of n samples (n even, 4 to kSpeexFftMaxSize) gives X_k = sum x[j] e^(-2 pi i k j / n)
// divided by n, packed as r0, r1, i1, r2, i2, ..., r(n/2 - 1), i(n/2 - 1), r(n/2); the inverse
// takes that layout and returns the n samples unscaled, so a forward and an inverse restore the
// block. spx_fft_power gives the n/2 + 1 bin powers of a packed spectrum; spx_window the
// power-complementary analysis window of the speex-derived stages.
// Ownership: spx_fft_init allocates the two kissfft set-ups, spx_fft_destroy frees them; nothing
// else allocates. Thread contract: a record holds its own scratch: one owner, one thread at a time.

#include <kiss_fftr.h>

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kSpeexFftMaxSize = 2048;

struct SpeexFft {
    int32_t n;  // 0 until spx_fft_init accepted a size
    kiss_fftr_cfg forward;
    kiss_fftr_cfg inverse;
    kiss_fft_cpx bins[kSpeexFftMaxSize / 2 + 1];
};

// Prepares `fft` for size n. 0; -1 (logged, record cleared) for a refused size, a null record or
// no memory.
int32_t spx_fft_init(SpeexFft* fft, int32_t n);
// Frees the set-ups and clears the record; null and cleared records are allowed.
void spx_fft_destroy(SpeexFft* fft);
// n values in, n values out; in and out may be the same array. A record without a size logs one
// line and writes nothing.
void spx_fft(SpeexFft* fft, const float* in, float* out);
void spx_ifft(SpeexFft* fft, const float* in, float* out);
// power[0..n/2] of a packed spectrum of size n: r0^2, r_k^2 + i_k^2, r(n/2)^2.
void spx_fft_power(const float* packed, int32_t n, float* power);
// The analysis window of len points (len even): w[i]^2 + w[i + len/2]^2 = 1, rising from 0.
void spx_window(float* w, int32_t len);

}  // namespace zanfo_apm
