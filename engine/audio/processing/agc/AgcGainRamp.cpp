/*
 * Scales a run of 16-bit samples in place by a gain that moves by a fixed step per sample,
 * saturating at the 16-bit limits. AgcGainRamp picks the route: on x86-64, when asked to and when
 * WideUsable accepts both ends of the ramp, Wide takes groups of four in double lanes and hands
 * the remainder to Plain; otherwise Plain does the whole run. Both routes must give equal samples,
 * so a change to the rounding of one needs the same change in the other.
 */
#include "engine/audio/processing/agc/AgcGainRamp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zanfo_apm {
namespace agc_gain_ramp_detail {

inline int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// g carries 20 fractional bits: 1048576 >> 4 is 65536, which returns the sample unchanged. Both
// shifts floor, so -1 at half gain stays -1.
void Plain(int16_t* o, int n, int64_t g, int64_t step) {
    for (int i = 0; i < n; ++i, g += step) o[i] = Saturate16((o[i] * (g >> 4)) >> 16);
}

#if defined(__x86_64__)
// The floor of a quotient by 16 or 65536 of an exact integer is the arithmetic shift.
[[gnu::target("avx2")]] void Wide(int16_t* o, int n, int64_t g, int64_t step) {
    const __m256d lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d sixteenth = _mm256_set1_pd(1.0 / 16.0);
    const __m256d scale = _mm256_set1_pd(1.0 / 65536.0);
    const __m256d low = _mm256_set1_pd(-32768.0);
    const __m256d high = _mm256_set1_pd(32767.0);
    const __m256d stepd = _mm256_set1_pd(static_cast<double>(step));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d base = _mm256_set1_pd(static_cast<double>(g + i * step));
        const __m256d gains = _mm256_floor_pd(
            _mm256_mul_pd(_mm256_add_pd(base, _mm256_mul_pd(lanes, stepd)), sixteenth));
        const __m128i x16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o + i));
        const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(x16));
        __m256d y = _mm256_floor_pd(_mm256_mul_pd(_mm256_mul_pd(x, gains), scale));
        y = _mm256_min_pd(_mm256_max_pd(y, low), high);
        const __m128i y32 = _mm256_cvttpd_epi32(y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packs_epi32(y32, y32));
    }
    Plain(o + i, n - i, g + i * step, step);
}

bool WideUsable(int64_t g, int64_t step, int n) {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    constexpr int64_t kLimit = int64_t{1} << 36;
    // The ramp is linear, so two ends within the limit bound everything between them; n = 0 tests
    // g alone.
    const int64_t last = g + (n > 0 ? n - 1 : 0) * step;
    return avx2 && g > -kLimit && g < kLimit && last > -kLimit && last < kLimit;
}
#endif

}  // namespace agc_gain_ramp_detail

void AgcGainRamp(int16_t* samples, int n, int64_t g, int64_t step, bool wide) {
    using namespace agc_gain_ramp_detail;
#if defined(__x86_64__)
    if (wide && WideUsable(g, step, n)) return Wide(samples, n, g, step);
#endif
    Plain(samples, n, g, step);
}

}  // namespace zanfo_apm
