/*
 * Multiplies, weighs and correlates packed spectra for an adaptive filter split into partitions,
 * once in plain loops and once with SSE2. Both variants treat the first and last element of a
 * spectrum as real bins and the pairs between as complex ones, so W must be even. The two weight
 * routines differ only in how they sum squares and share one normalising tail. Callers reach the
 * routines through a table of function pointers, chosen on first use and kept from then on.
 */
#include "engine/audio/processing/aec/MdfKernels.h"

#include <cmath>

#include "engine/audio/dsp/SignalRoutines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanfo_apm {

void mdf_echo_spectrum(const float* X, const float* F, float* Y, int32_t W, int32_t slots) {
    // Y is cleared and then accumulated over the slots, so it must not overlap X or F; with no
    // slots it stays zero.
    for (int32_t i = 0; i < W; ++i) Y[i] = 0.0f;
    for (int32_t j = 0; j < slots; ++j) {
        const float* x = X + static_cast<int64_t>(j) * W;
        const float* f = F + static_cast<int64_t>(j) * W;
        Y[0] += x[0] * f[0];
        for (int32_t i = 1; i < W - 1; i += 2) {
            Y[i] += x[i] * f[i] - x[i + 1] * f[i + 1];
            Y[i + 1] += x[i + 1] * f[i] + x[i] * f[i + 1];
        }
        Y[W - 1] += x[W - 1] * f[W - 1];
    }
}

namespace mdf_kernels_detail {

// The shared tail of both variants: the weights from the partition norms in p.
int32_t WeightsFromNorms(float* p, int32_t M) {
    // Starting at 1 means index 0 stands unless a norm exceeds 1. Four all-zero partitions have
    // norms of 1, so each becomes 1.1, the sum is 5.4 and each weight is about 0.202.
    float largest = 1.0f;
    int32_t index = 0;
    for (int32_t j = 0; j < M; ++j) {
        if (p[j] > largest) {
            largest = p[j];
            index = j;
        }
    }
    float sum = 1.0f;
    for (int32_t j = 0; j < M; ++j) {
        // The tenth of the largest norm is a floor that keeps a partition with tiny coefficients
        // adapting. The maximum must be final before this loop, since p is overwritten in place.
        p[j] += 0.1f * largest;
        sum += p[j];
    }
    for (int32_t j = 0; j < M; ++j) p[j] = 0.99f * p[j] / sum;
    return index;
}

}  // namespace mdf_kernels_detail

int32_t mdf_proportionate_weights(const float* F, int32_t W, int32_t M, float* p) {
    for (int32_t j = 0; j < M; ++j) {
        const float* f = F + static_cast<int64_t>(j) * W;
        float sum = 1.0f;
        for (int32_t i = 0; i < W; ++i) sum += f[i] * f[i];
        p[j] = std::sqrt(sum);
    }
    return mdf_kernels_detail::WeightsFromNorms(p, M);
}

void mdf_weighted_gradient(const float* mu, float g, const float* X, const float* E, float* phi,
                           int32_t W) {
    phi[0] = g * mu[0] * X[0] * E[0];
    // Bin k has its real part at i = 2k - 1. With W = 8 the pairs start at 1, 3 and 5 for bins 1
    // to 3, and the last element takes mu[4].
    for (int32_t i = 1, k = 1; i < W - 1; i += 2, ++k) {
        const float w = g * mu[k];
        phi[i] = w * (X[i] * E[i] + X[i + 1] * E[i + 1]);
        phi[i + 1] = w * (X[i] * E[i + 1] - X[i + 1] * E[i]);
    }
    phi[W - 1] = g * mu[W / 2] * X[W - 1] * E[W - 1];
}

#if defined(__SSE2__)

namespace mdf_kernels_detail {

// Two packed complex bins per vector: (re, im, re, im).
void EchoSpectrumSse2(const float* X, const float* F, float* Y, int32_t W, int32_t slots) {
    for (int32_t i = 0; i < W; ++i) Y[i] = 0.0f;
    const __m128 sign = _mm_set_ps(1.0f, -1.0f, 1.0f, -1.0f);  // lanes 0..3: -, +, -, +
    // With W = 8 this is 5: one vector covers elements 1 to 4 and the scalar loop takes the pair
    // at 5 and 6. Vectors start at element 1, hence the unaligned loads.
    const int32_t pairs_end = 1 + ((W - 2) / 4) * 4;           // first index the vectors leave
    for (int32_t j = 0; j < slots; ++j) {
        const float* x = X + static_cast<int64_t>(j) * W;
        const float* f = F + static_cast<int64_t>(j) * W;
        Y[0] += x[0] * f[0];
        int32_t i = 1;
        for (; i < pairs_end; i += 4) {
            const __m128 xv = _mm_loadu_ps(x + i);
            const __m128 fv = _mm_loadu_ps(f + i);
            const __m128 xre = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 xim = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(3, 3, 1, 1));
            // Swapping each pair of f puts the cross terms in place: xim * fswap is (xi fi, xi
            // fr), and the sign vector subtracts the first and adds the second.
            const __m128 fswap = _mm_shuffle_ps(fv, fv, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 prod =
                _mm_add_ps(_mm_mul_ps(xre, fv), _mm_mul_ps(_mm_mul_ps(xim, fswap), sign));
            _mm_storeu_ps(Y + i, _mm_add_ps(_mm_loadu_ps(Y + i), prod));
        }
        for (; i < W - 1; i += 2) {
            Y[i] += x[i] * f[i] - x[i + 1] * f[i + 1];
            Y[i + 1] += x[i + 1] * f[i] + x[i] * f[i + 1];
        }
        Y[W - 1] += x[W - 1] * f[W - 1];
    }
}

int32_t ProportionateWeightsSse2(const float* F, int32_t W, int32_t M, float* p) {
    for (int32_t j = 0; j < M; ++j) {
        const float* f = F + static_cast<int64_t>(j) * W;
        __m128 acc = _mm_setzero_ps();
        int32_t i = 0;
        // Squares ignore the packing, so the vectors can start at element 0; elements left over
        // when W is no multiple of 4 are added below.
        for (; i + 4 <= W; i += 4) {
            const __m128 v = _mm_loadu_ps(f + i);
            acc = _mm_add_ps(acc, _mm_mul_ps(v, v));
        }
        // _mm_store_ps needs a 16-byte aligned address.
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, acc);
        float sum = 1.0f + (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        for (; i < W; ++i) sum += f[i] * f[i];
        p[j] = std::sqrt(sum);
    }
    return WeightsFromNorms(p, M);
}

void WeightedGradientSse2(const float* mu, float g, const float* X, const float* E, float* phi,
                          int32_t W) {
    phi[0] = g * mu[0] * X[0] * E[0];
    // The signs are the reverse of those in EchoSpectrumSse2 because X is conjugated here.
    const __m128 sign = _mm_set_ps(-1.0f, 1.0f, -1.0f, 1.0f);  // lanes 0..3: +, -, +, -
    const int32_t pairs_end = 1 + ((W - 2) / 4) * 4;
    int32_t i = 1;
    for (; i < pairs_end; i += 4) {
        const int32_t k = (i + 1) / 2;
        // _mm_set_ps takes the highest lane first, so bin k weighs the lower pair and bin k + 1
        // the upper. At i = 5 these are mu[3] and mu[4].
        const __m128 weight =
            _mm_mul_ps(_mm_set1_ps(g), _mm_set_ps(mu[k + 1], mu[k + 1], mu[k], mu[k]));
        const __m128 xv = _mm_loadu_ps(X + i);
        const __m128 ev = _mm_loadu_ps(E + i);
        const __m128 xre = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 xim = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 eswap = _mm_shuffle_ps(ev, ev, _MM_SHUFFLE(2, 3, 0, 1));
        // (xr er + xi ei, xr ei - xi er)
        const __m128 prod =
            _mm_add_ps(_mm_mul_ps(xre, ev), _mm_mul_ps(_mm_mul_ps(xim, eswap), sign));
        _mm_storeu_ps(phi + i, _mm_mul_ps(weight, prod));
    }
    // Picks up the bin where the vectors stopped: with W = 8, i is 5 and k is 3.
    for (int32_t k = (i + 1) / 2; i < W - 1; i += 2, ++k) {
        const float w = g * mu[k];
        phi[i] = w * (X[i] * E[i] + X[i + 1] * E[i + 1]);
        phi[i + 1] = w * (X[i] * E[i + 1] - X[i + 1] * E[i]);
    }
    phi[W - 1] = g * mu[W / 2] * X[W - 1] * E[W - 1];
}

}  // namespace mdf_kernels_detail

const MdfKernels* mdf_kernels_sse2() {
    static const MdfKernels kTable{mdf_kernels_detail::EchoSpectrumSse2,
                                   mdf_kernels_detail::ProportionateWeightsSse2,
                                   mdf_kernels_detail::WeightedGradientSse2, 1};
    // Both queries must return nonzero, and they are asked again on each call; the table is
    // static, so a returned pointer stays valid.
    return cpu_feature_query(0) != 0 && speex_sse_get() != 0 ? &kTable : nullptr;
}

#else

const MdfKernels* mdf_kernels_sse2() {
    return nullptr;
}

#endif

const MdfKernels& mdf_kernels() {
    // The initialiser runs once and copies the chosen table, so a later change in what the queries
    // return does not switch the kernels.
    static const MdfKernels kTable = [] {
        const MdfKernels* sse2 = mdf_kernels_sse2();
        if (sse2) return *sse2;
        return MdfKernels{mdf_echo_spectrum, mdf_proportionate_weights, mdf_weighted_gradient, 0};
    }();
    return kTable;
}

}  // namespace zanfo_apm
