#pragma once
// The audio effects' real FFT of one size N (even, at least 4) over kissfft, in a packed layout:
// N floats holding DC, then the real and imaginary parts of bins 1 .. N/2 - 1 in pairs, then the
// Nyquist value at index N - 1. The forward transform gives unnormalised sums
// X_k = sum x[n] e^(-2 pi i k n / N) (rfft_forward_scaled divides them by N); the inverse takes the
// same packing and returns N samples scaled by N. Also the effects' power-complementary window.
// Thread contract: a context holds its own scratch: one owner, one thread at a time. No call
// allocates except rfft_create.

#include <kiss_fftr.h>

#include <memory>
#include <vector>

namespace zanfo_aem {

struct rfft_context {
    rfft_context() = default;
    ~rfft_context();  // frees both configurations
    rfft_context(const rfft_context&) = delete;
    rfft_context& operator=(const rfft_context&) = delete;

    int size = 0;
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    std::vector<kiss_fft_cpx> bins;  // N/2 + 1, scratch of both directions
};

// A context for size n, or null (logged) when n is odd, below 4 or memory is short.
rfft_context* rfft_create(int n);
// Releases the context (null allowed).
void rfft_free(rfft_context* fft);

// in: N samples; out: N packed values (may not overlap in). 0, or -1 (logged) for null arguments.
int rfft_forward(rfft_context* fft, const float* in, float* out);
int rfft_forward_scaled(rfft_context* fft, const float* in, float* out);
// in: N packed values; out: N samples times N (may not overlap in).
int rfft_inverse(rfft_context* fft, const float* in, float* out);

struct RfftDeleter {
    void operator()(rfft_context* fft) const { rfft_free(fft); }
};
using RfftPtr = std::unique_ptr<rfft_context, RfftDeleter>;

// The analysis and synthesis window of n (even, at least 4) values: with t = 4i/n folded to
// u in [0, 1] over each quarter, v = 0.5 - 0.5 cos(1.271903 (pi/2) u); v in the outer quarters,
// sqrt(1 - v^2) in the middle half, in single precision. Symmetric, 1/sqrt(2) at n/4 (for n a
// multiple of 4), 1 at n/2, and w[i]^2 + w[i + n/2]^2 = 1.
void power_complementary_window(float* w, int n);

}  // namespace zanfo_aem
