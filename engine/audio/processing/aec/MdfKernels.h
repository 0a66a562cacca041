#pragma once
// The inner loops of the multi-delay-block echo canceller (SpeexEchoState.h), over spectra of W
// real samples in the packed layout of rdft_forward: r0, r1, i1, ..., r(W/2 - 1), i(W/2 - 1),
// r(W/2). A filter or far-spectrum set is `slots` such spectra one after another.
// - mdf_echo_spectrum: Y = sum over slots j of X_j * F_j (packed complex products; bins 0 and W/2
//   real).
// - mdf_proportionate_weights: n_j = sqrt(1 + sum of the squares of slot j of F); m = max(1, n_j);
//   p_j = 0.99 (n_j + 0.1 m) / (1 + sum_i (n_i + 0.1 m)); returns the index of the largest n_j,
//   the first on ties, 0 when none exceeds 1.
// - mdf_weighted_gradient: phi_k = g mu_k conj(X_k) E_k per bin (mu has W/2 + 1 entries).
// The table holds the plain set, or the SSE2 set when the processor has SSE2; the SSE2 set gives
// the plain results up to the order of summation.
// Thread contract: mdf_kernels() fills the process-wide table once (thread-safe) and only reads it
// afterwards; the kernels work on the caller's buffers.

#include <cstdint>

namespace zanfo_apm {

struct MdfKernels {
    void (*echo_spectrum)(const float* X, const float* F, float* Y, int32_t W, int32_t slots);
    int32_t (*proportionate_weights)(const float* F, int32_t W, int32_t M, float* p);
    void (*weighted_gradient)(const float* mu, float g, const float* X, const float* E, float* phi,
                              int32_t W);
    int32_t simd;  // 0 plain, 1 SSE2
};

// The process-wide table.
const MdfKernels& mdf_kernels();

// The plain variants, also for tests of the table's entries.
void mdf_echo_spectrum(const float* X, const float* F, float* Y, int32_t W, int32_t slots);
int32_t mdf_proportionate_weights(const float* F, int32_t W, int32_t M, float* p);
void mdf_weighted_gradient(const float* mu, float g, const float* X, const float* E, float* phi,
                           int32_t W);

// The SSE2 variants, or null on a processor or build without them.
const MdfKernels* mdf_kernels_sse2();

}  // namespace zanfo_apm
