#pragma once
// IIR filter design at configuration time: the bilinear transform of an analog transfer
// function, a Chebyshev type II lowpass as cascaded second-order sections (the resamplers'
// anti-aliasing filter) and the A-weighting filter. Frequencies are fractions of the sampling
// rate (0.5 = Nyquist) unless a function says Hz. Nothing here runs per sample.
// Failures: a failed allocation of the bilinear work matrix, a negative degree or a null
// pointer stop the process with the fatal check report (RunTimeChecks.h, source "FDA").
// Frequencies at or above Nyquist give meaningless coefficients; avoiding them is the caller's.
// No state; any thread.

#include <cstdint>

namespace zanfo_apm {

// Substitutes s = (1 - z^-1) / (1 + z^-1) (no 2/T factor: prewarping is the caller's). num and
// den hold n + 1 analog coefficients in ascending powers of s; b and a receive n + 1 digital
// coefficients in ascending powers of z^-1, scaled so that a[0] = 1. Allocates an
// (n + 1) x (n + 1) work matrix per call.
void bilinear(const float* num, const float* den, float* b, float* a, int32_t n);
void bilinear_d(const double* num, const double* den, double* b, double* a, int32_t n);

// A Chebyshev type II lowpass of `order` with `atten` dB of stopband attenuation from fstop on,
// written as order / 2 sections of three coefficients each (section k at b[3k], a[3k], a[3k] = 1),
// every section with unity gain at 0 Hz. The response depends on order, fstop and atten only
// (fpass cancels out). Writes nothing when order < 2.
void cheby2_lowpass(int32_t order, float* b, float* a, float fpass, float fstop, float atten);

// The A-weighting curve (zeros at 0 Hz; poles at 20.6 Hz twice, 107.7 Hz, 737.9 Hz and
// min(samplerate / 2 - 20, 12194) Hz twice, prewarped), gain about 0 dB at 1 kHz: seven
// coefficients each into b and a (a[0] = 1), *nb = *na = 7. samplerate in Hz.
void aweight_design(double* b, double* a, int32_t* nb, int32_t* na, double samplerate);

}  // namespace zanfo_apm
