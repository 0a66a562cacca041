#pragma once
// A forward real FFT of 8 to 512 points in single precision (Ooura's radix-4 real DFT, the one of
// RealFft.h, over tables built once per configuration), and two ways to read its packed output:
//     a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k]   (0 < k < n/2),
//     R[k] = sum a[j] cos(2 pi j k / n), I[k] = sum a[j] sin(2 pi j k / n), no scaling.
// opt_powspec gives R^2 + I^2 for the n/2 + 1 bins; opt_rfft2complex the full two-sided spectrum
// with the usual e^(-j) sign (im[k] = -I[k]).
// Preconditions, checked with the fatal report of RunTimeChecks.h from "DFTs": a power of two
// from 8 to 512 for opt_rfftcfg and a configuration that opt_rfftcfg built for opt_rfft; at least
// 2 bins; an even length of at least 2 for opt_rfft2complex. opt_rfft refuses a length other than
// the configured one with -1 and leaves the data alone. A null pointer logs one line and writes
// nothing. No call allocates.
// Thread contract: opt_rfftcfg writes its record (one owner); opt_rfft only reads the tables, so
// one configuration may serve several threads, each transforming its own buffer.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kRfftMaxN = 512;

struct RFFTCFG {
    int32_t n;       // transform length
    int32_t ip[64];  // ip[0], ip[1]: sizes of the twiddle and cosine tables; then work space
    float w[256];    // n/4 twiddle factors, then n/4 cosines of the real transform
};

// Builds the tables for length n; returns 0.
int32_t opt_rfftcfg(RFFTCFG* cfg, int32_t n);
// Forward transform of a[0 .. n-1] in place; -1 when n is not the configured length, else 0.
int32_t opt_rfft(RFFTCFG* cfg, float* a, int32_t n);
// p[0] = a[0]^2, p[nbins-1] = a[1]^2, p[k] = a[2k]^2 + a[2k+1]^2; nbins = n/2 + 1.
void opt_powspec(const float* a, float* p, int32_t nbins);
// n values each: re[k] + j im[k] = sum a[j] e^(-2 pi j k / n) of the transformed input.
void opt_rfft2complex(float* re, float* im, const float* a, int32_t n);

}  // namespace zanfo_apm
