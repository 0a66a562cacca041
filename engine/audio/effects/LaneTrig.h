#pragma once
// Sine and cosine of four doubles in AVX lanes, for loops that must give libm's results bit for
// bit: within kLaneTrigError of libm for |x| <= 4 pi (LaneTrigRange), so a caller whose rounded
// result is the same at both ends of that error takes it, and calls libm for the other lanes.
// x86-64 only; the caller checks EffectLanes(). No state, no allocation.

#if defined(__x86_64__)
#include <immintrin.h>

namespace zanfo_aem {

inline constexpr double kLaneTrigError = 1e-13;

namespace lane_trig_detail {

// c[I] + z (c[I + 1] + z (... + z c[N - 1])), unrolled.
template <int I, int N>
[[gnu::target("avx")]] inline __m256d Horner(__m256d z, const double (&c)[N]) {
    if constexpr (I == N - 1) {
        return _mm256_set1_pd(c[N - 1]);
    } else {
        return _mm256_add_pd(_mm256_mul_pd(Horner<I + 1, N>(z, c), z), _mm256_set1_pd(c[I]));
    }
}

}  // namespace lane_trig_detail

// All ones in the lanes with |x| <= 4 pi (NaN excluded).
[[gnu::target("avx")]] inline __m256d LaneTrigRange(__m256d x) {
    return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x),
                         _mm256_set1_pd(4.0 * 3.14159265358979323846), _CMP_LE_OQ);
}

[[gnu::target("avx")]] inline void SinCosLanes(__m256d x, __m256d* sin, __m256d* cos) {
    // sin and cos on [-pi/4, pi/4]: the fdlibm kernels' polynomials.
    static constexpr double kSin[] = {1.0,
                                      -1.66666666666666324348e-01,
                                      8.33333333332248946124e-03,
                                      -1.98412698298579493134e-04,
                                      2.75573137070700676789e-06,
                                      -2.50507602534068634195e-08,
                                      1.58969099521155010221e-10};
    static constexpr double kCos[] = {1.0,
                                      -0.5,
                                      4.16666666666666019037e-02,
                                      -1.38888888888741095749e-03,
                                      2.48015872894767294178e-05,
                                      -2.75573143513906633035e-07,
                                      2.08757232129817482790e-09,
                                      -1.13596475577881948265e-11};
    using lane_trig_detail::Horner;
    const __m256d q = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.63661977236758134308)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // x - q pi/2 with pi/2 in three parts (q is small: the first two products are exact).
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(q, _mm256_set1_pd(1.57079632673412561417e+00)));
    r = _mm256_sub_pd(r, _mm256_mul_pd(q, _mm256_set1_pd(6.07710050630396597660e-11)));
    r = _mm256_sub_pd(r, _mm256_mul_pd(q, _mm256_set1_pd(2.02226624871116645580e-21)));
    const __m256d z = _mm256_mul_pd(r, r);
    const __m256d s = _mm256_mul_pd(r, Horner<0>(z, kSin));
    const __m256d c = Horner<0>(z, kCos);
    // Quadrant q mod 4: sin = s, c, -s, -c and cos = c, -s, -c, s.
    const __m256d half = _mm256_mul_pd(q, _mm256_set1_pd(0.5));
    const __m256d odd =
        _mm256_cmp_pd(_mm256_round_pd(half, _MM_FROUND_TO_NEG_INF), half, _CMP_NEQ_OQ);
    const __m256d quarter = _mm256_mul_pd(q, _mm256_set1_pd(0.25));
    const __m256d frac = _mm256_sub_pd(quarter, _mm256_round_pd(quarter, _MM_FROUND_TO_NEG_INF));
    const __m256d sign = _mm256_set1_pd(-0.0);
    // frac is 0, 0.25, 0.5 or 0.75: sin flips for 0.5 and 0.75, cos for 0.25 and 0.5.
    const __m256d sinflip =
        _mm256_and_pd(sign, _mm256_cmp_pd(frac, _mm256_set1_pd(0.375), _CMP_GT_OQ));
    const __m256d cosflip =
        _mm256_and_pd(sign, _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(0.125), _CMP_GT_OQ),
                                          _mm256_cmp_pd(frac, _mm256_set1_pd(0.625), _CMP_LT_OQ)));
    *sin = _mm256_xor_pd(_mm256_blendv_pd(s, c, odd), sinflip);
    *cos = _mm256_xor_pd(_mm256_blendv_pd(c, s, odd), cosflip);
}

}  // namespace zanfo_aem
#endif
