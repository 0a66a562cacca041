#pragma once
// The audio effects' real FFT of one size N (even, at least 4) over kissfft, in a packed layout:
// N floats holding DC, then the real and imaginary parts of bins 1 .. N/2 - 1 in pairs, then the
// Nyquist value at index N - 1. The forward transform gives unnormalised sums
// X_k = sum x[n] e^(-2 pi i k n / N) (rfft_forward_scaled divides them by N); the inverse takes the
// same packing and returns N samples scaled by N. Also the effects' power-complementary window.
// Powers of two from 8 up run a radix-4 transform of their own (kissfft's butterflies and
// twiddles; four points per step in vector lanes when EffectLanes() holds, with the same
// results); other sizes run kissfft. The two agree to float rounding (a few units in the last
// place of the largest value per stage).
// Thread contract: a context holds its own scratch: one owner, one thread at a time. No call
// allocates except rfft_create.

#include <kiss_fftr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zanfo_aem {

struct rfft_context {
    rfft_context() = default;
    ~rfft_context();  // frees both configurations
    rfft_context(const rfft_context&) = delete;
    rfft_context& operator=(const rfft_context&) = delete;

    int size = 0;
    kiss_fftr_cfg forward = nullptr;  // null for the sizes of the radix-4 path
    kiss_fftr_cfg inverse = nullptr;
    std::vector<kiss_fft_cpx> bins;  // N/2 + 1, scratch of both directions
    // The radix-4 path (empty otherwise): the half-size complex transform's stages from the
    // leaves up, each with its twiddles W^k, W^2k, W^3k for k < m, forward tables then inverse.
    // Complex values are stored as (re, im) float pairs.
    int leaf = 0;                 // 2 or 4: the radix of the first stage
    std::vector<float> twiddles;  // per direction: the stages in order
    std::vector<float> unpack;    // N/4 per direction: the twiddles splitting the real spectrum
    std::vector<int32_t> order;   // N/2: the input index of each leaf position
    std::vector<float> half;      // N/2 complex: the half-size transform's input or result
};

// Heap bytes a context holds (its tables, scratch and kissfft configurations).
size_t rfft_bytes(const rfft_context* fft);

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
