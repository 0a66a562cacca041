/*
 * Scores 128 lags of one frame by correlating it with the samples that many positions earlier.
 * PitchLagScores picks one of three kernels by processor support; each takes the frame energy from
 * FrameEnergy, accumulates the cross product and the earlier energy of several lags in parallel
 * lanes, then divides by the root of the two energies. The kernels must agree to the last bit, so
 * a change to the order, width or rounding of an operation in one has to be matched in the others.
 */
#include "engine/audio/dsp/PitchLagScores.h"

#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zanfo_aem {

namespace pitch_lag_scores_detail {
namespace {

constexpr int kLanes = 8;
static_assert(kPitchLagCount % kLanes == 0);

// All kernels share this scalar sum, so its rounding cannot differ between them. A product is at
// most 32768 * 32768 = 2^30 and fits 32 bits; the running sum is rounded to float at each step, so
// its order matters.
float FrameEnergy(const int16_t* current) {
    float xx = 0.0f;
    for (int i = 0; i < N_FRAMELEN; ++i)
        xx += static_cast<float>(int32_t{current[i]} * int32_t{current[i]});
    return xx;
}

// Eight lags side by side so that the sums form independent chains instead of one long one.
void Plain(const int16_t* current, float* scores) {
    const float xx = FrameEnergy(current);
    // For first = 20, `earlier` is current - 27: lane 0 reads lag 27 and lane 7 lag 20. The last
    // pass, first = 140, starts at current - 147, the oldest sample the caller must provide.
    for (int first = kPitchLagMin; first <= kPitchLagMax; first += kLanes) {
        // Lane k holds lag first + kLanes - 1 - k, so that the lanes read ascending samples.
        const int16_t* earlier = current - (first + kLanes - 1);
        float xy[kLanes] = {};
        float yy[kLanes] = {};
        for (int i = 0; i < N_FRAMELEN; ++i) {
            const int32_t a = current[i];
            for (int k = 0; k < kLanes; ++k) {
                const int32_t b = earlier[i + k];
                xy[k] += static_cast<float>(a * b);
                yy[k] += static_cast<float>(b * b);
            }
        }
        for (int k = 0; k < kLanes; ++k) {
            // The product of two floats is exact in double, so only the root, the quotient and the
            // final narrowing round. A zero denominator means that one of the two stretches is
            // silent.
            const double den = std::sqrt(static_cast<double>(xx) * static_cast<double>(yy[k]));
            const int lag = first + kLanes - 1 - k;
            scores[lag - kPitchLagMin] = den == 0.0
                                             ? std::numeric_limits<float>::quiet_NaN()
                                             : static_cast<float>(static_cast<double>(xy[k]) / den);
        }
    }
}

#if defined(__x86_64__)
// The wide kernels hold one lag per lane, four registers of lags at a time. A product of two
// 16-bit samples rounded to float is the same whether the exact integer product is converted or
// the exact float samples are multiplied, so the window is converted once, the squares are
// formed once for all lags, and each lag adds in sample order as Plain does. The multiplies
// name their rounding so that no compiler fuses them with the add. Roots and quotients run in
// double lanes, correctly rounded like the scalar ones.
constexpr int kGroups = 4;
// 147 samples of past plus the 160 of the frame: 307 in all.
constexpr int kWindow = kPitchLagMax + N_FRAMELEN;

// The avx2 target does not bring in fused multiply-add by itself. Adding fma here could let the
// compiler merge the products with the sums and change the last bits against Plain.
[[gnu::target("avx2")]] void Avx2(const int16_t* current, float* scores) {
    constexpr int kWidth = 8;
    static_assert(kPitchLagCount % (kWidth * kGroups) == 0);
    // w[j] and sq[j] belong to current[j - kPitchLagMax].
    float w[kWindow];
    float sq[kWindow];
    const int16_t* oldest = current - kPitchLagMax;
    int j = 0;
    for (; j + kWidth <= kWindow; j += kWidth) {
        const __m256 v = _mm256_cvtepi32_ps(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oldest + j))));
        _mm256_storeu_ps(w + j, v);
        _mm256_storeu_ps(sq + j, _mm256_mul_ps(v, v));
    }
    // 38 full vectors cover 304 of the 307 samples. The last three are done singly, because a
    // further whole load would read past the end of the frame.
    for (; j < kWindow; ++j) {
        w[j] = static_cast<float>(oldest[j]);
        sq[j] = w[j] * w[j];
    }
    const float* cur = w + kPitchLagMax;
    const __m256d xx = _mm256_set1_pd(static_cast<double>(FrameEnergy(current)));
    const __m256d nan = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
    for (int first = kPitchLagMin; first <= kPitchLagMax; first += kWidth * kGroups) {
        int from[kGroups];
        __m256 xy[kGroups];
        __m256 yy[kGroups];
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            // Start of the group's earliest lane in `w`. For first = 20 and g = 0 it is 147 - 27 =
            // 120, which is current[-27]; in the last pass, first = 116 and g = 3, it is 0, so the
            // loads stay inside the window.
            from[g] = kPitchLagMax - (first + (g + 1) * kWidth - 1);
            xy[g] = _mm256_setzero_ps();
            yy[g] = _mm256_setzero_ps();
        }
        for (int i = 0; i < N_FRAMELEN; ++i) {
            const __m256 a = _mm256_set1_ps(cur[i]);
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                const __m256 b = _mm256_loadu_ps(w + from[g] + i);
                xy[g] = _mm256_add_ps(xy[g], _mm256_mul_ps(a, b));
                // The energy of every lag is summed afresh. Deriving it from its neighbour by
                // adding one square and dropping another would be cheaper but would round
                // differently from Plain.
                yy[g] = _mm256_add_ps(yy[g], _mm256_loadu_ps(sq + from[g] + i));
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            alignas(32) float out[kWidth];
            // Eight float sums need two registers of four doubles, so the root and quotient are
            // formed for the low lanes first, then the high ones.
            for (int half = 0; half < 2; ++half) {
                const __m128 xyh =
                    half == 0 ? _mm256_castps256_ps128(xy[g]) : _mm256_extractf128_ps(xy[g], 1);
                const __m128 yyh =
                    half == 0 ? _mm256_castps256_ps128(yy[g]) : _mm256_extractf128_ps(yy[g], 1);
                const __m256d den = _mm256_sqrt_pd(_mm256_mul_pd(xx, _mm256_cvtps_pd(yyh)));
                const __m256d r = _mm256_div_pd(_mm256_cvtps_pd(xyh), den);
                // The division would give NaN here by itself, but x86 sets the sign bit of the NaN
                // it makes for 0/0. The blend puts in the same quiet NaN that Plain stores.
                const __m256d zero = _mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_EQ_OQ);
                _mm_store_ps(out + 4 * half, _mm256_cvtpd_ps(_mm256_blendv_pd(r, nan, zero)));
            }
            // Lane 0 holds the highest lag, so the results are written backwards: for first = 20
            // and g = 0, out[0] goes to scores[7] and out[7] to scores[0].
            const int top = first + (g + 1) * kWidth - 1;
            for (int k = 0; k < kWidth; ++k) scores[top - k - kPitchLagMin] = out[k];
        }
    }
}

// GCC 12 warns that the intrinsics' unused pass-through operands are uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Same scheme as Avx2 with 16 lanes: 64 lags per pass, so two passes cover the 128 lags. AVX-512F
// includes fused multiply-add, which is why the rounding form of the multiply matters in this
// kernel.
[[gnu::target("avx512f")]] void Avx512(const int16_t* current, float* scores) {
    constexpr int kWidth = 16;
    constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    static_assert(kPitchLagCount % (kWidth * kGroups) == 0);
    float w[kWindow];
    float sq[kWindow];
    const int16_t* oldest = current - kPitchLagMax;
    int j = 0;
    for (; j + kWidth <= kWindow; j += kWidth) {
        const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(oldest + j))));
        _mm512_storeu_ps(w + j, v);
        _mm512_storeu_ps(sq + j, _mm512_mul_round_ps(v, v, kRound));
    }
    for (; j < kWindow; ++j) {
        w[j] = static_cast<float>(oldest[j]);
        sq[j] = w[j] * w[j];
    }
    const float* cur = w + kPitchLagMax;
    const __m512d xx = _mm512_set1_pd(static_cast<double>(FrameEnergy(current)));
    const __m512d nan = _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN());
    for (int first = kPitchLagMin; first <= kPitchLagMax; first += kWidth * kGroups) {
        int from[kGroups];
        __m512 xy[kGroups];
        __m512 yy[kGroups];
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            // For first = 20 and g = 0 this is 147 - 35 = 112, with lane 0 at lag 35; in the
            // second pass, first = 84 and g = 3, it reaches 0.
            from[g] = kPitchLagMax - (first + (g + 1) * kWidth - 1);
            xy[g] = _mm512_setzero_ps();
            yy[g] = _mm512_setzero_ps();
        }
        for (int i = 0; i < N_FRAMELEN; ++i) {
            const __m512 a = _mm512_set1_ps(cur[i]);
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                const __m512 b = _mm512_loadu_ps(w + from[g] + i);
                xy[g] = _mm512_add_ps(xy[g], _mm512_mul_round_ps(a, b, kRound));
                yy[g] = _mm512_add_ps(yy[g], _mm512_loadu_ps(sq + from[g] + i));
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            alignas(64) float out[kWidth];
            for (int half = 0; half < 2; ++half) {
                // The casts only relabel the bits. They allow the 64x4 extract, which AVX-512F
                // has, while the 32x8 float extract would need AVX-512DQ.
                const __m512d xyd = _mm512_castps_pd(xy[g]);
                const __m512d yyd = _mm512_castps_pd(yy[g]);
                const __m256 xyh = _mm256_castpd_ps(half == 0 ? _mm512_castpd512_pd256(xyd)
                                                              : _mm512_extractf64x4_pd(xyd, 1));
                const __m256 yyh = _mm256_castpd_ps(half == 0 ? _mm512_castpd512_pd256(yyd)
                                                              : _mm512_extractf64x4_pd(yyd, 1));
                const __m512d den = _mm512_sqrt_pd(_mm512_mul_pd(xx, _mm512_cvtps_pd(yyh)));
                const __m512d r = _mm512_div_pd(_mm512_cvtps_pd(xyh), den);
                const __mmask8 zero = _mm512_cmp_pd_mask(den, _mm512_setzero_pd(), _CMP_EQ_OQ);
                _mm256_store_ps(out + 8 * half,
                                _mm512_cvtpd_ps(_mm512_mask_blend_pd(zero, r, nan)));
            }
            const int top = first + (g + 1) * kWidth - 1;
            for (int k = 0; k < kWidth; ++k) scores[top - k - kPitchLagMin] = out[k];
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace
}  // namespace pitch_lag_scores_detail

bool PitchLanesSupported(PitchLanes lanes) {
#if defined(__x86_64__)
    // The init call must come before both checks, so that they also work when this first runs from
    // a static initialiser. The function statics keep the answers for later calls.
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    switch (lanes) {
        case PitchLanes::kPlain:
            return true;
        case PitchLanes::kAvx2:
            return avx2;
        case PitchLanes::kAvx512:
            return avx512;
    }
    // Reached only for a value outside the enumerators, which PitchLagScores then treats as
    // unsupported.
    return false;
#else
    return lanes == PitchLanes::kPlain;
#endif
}

PitchLanes PitchLanesBest() {
    static const PitchLanes best = PitchLanesSupported(PitchLanes::kAvx512) ? PitchLanes::kAvx512
                                   : PitchLanesSupported(PitchLanes::kAvx2) ? PitchLanes::kAvx2
                                                                            : PitchLanes::kPlain;
    return best;
}

void PitchLagScores(const int16_t* current, float* scores, PitchLanes lanes) {
    using namespace pitch_lag_scores_detail;
    // Running a kernel the processor lacks would raise an illegal instruction, so the request is
    // lowered before dispatch.
    if (!PitchLanesSupported(lanes)) lanes = PitchLanes::kPlain;
#if defined(__x86_64__)
    if (lanes == PitchLanes::kAvx512) return Avx512(current, scores);
    if (lanes == PitchLanes::kAvx2) return Avx2(current, scores);
#endif
    Plain(current, scores);
}

}  // namespace zanfo_aem
