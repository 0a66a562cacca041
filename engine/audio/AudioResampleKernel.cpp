/*
 * Computes resampler outputs as dot products of 16-bit samples and Q14 weights, summed in 32 bits,
 * then rounded and saturated to 16 bits. AudioResample_Process takes outputs four at a time
 * through AudioResampleDot4 and the last one to three of a block through AudioResampleDot. Both
 * must give identical bits, or the output would depend on how the stream is cut into blocks. The
 * SIMD paths share DotSse2, and integer sums do not depend on the order of addition.
 */
#include "engine/audio/AudioResampleKernel.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zerivo::nerbo {

namespace {

// Half of 16384 is added before the shift, so ties go upward: 24576 (1.5) gives 2 and -24576 gives
// -1. The clamp is needed because negative weights let a sum overshoot the 16-bit range.
int16_t Round(int32_t acc) {
    return static_cast<int16_t>(std::clamp((acc + 8192) >> 14, -32768, 32767));
}

#if defined(__SSE2__)
// Adds the products of taps [*m, taps) to `sum`, 8 then 4 at a time; *m ends at the first tap
// left (fewer than 4).
inline __m128i DotSse2(const int16_t* x, const int16_t* w, int* m, int taps, __m128i sum) {
    for (; *m + 8 <= taps; *m += 8) {
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + *m)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + *m))));
    }
    if (*m + 4 <= taps) {
        // The 8-byte loads stay within the last four taps; the zeroed upper halves add nothing to
        // the sum.
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + *m)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + *m))));
        *m += 4;
    }
    return sum;
}
#endif

}  // namespace

// The sum fits 32 bits while the absolute weights total less than 65536, which is 4.0 in Q14.
int16_t AudioResampleDotPlain(const int16_t* samples, const int16_t* weights, int taps) {
    int32_t acc = 0;
    for (int m = 0; m < taps; ++m) acc += samples[m] * weights[m];
    return Round(acc);
}

int16_t AudioResampleDot(const int16_t* samples, const int16_t* weights, int taps) {
#if defined(__SSE2__)
    int m = 0;
    __m128i sum = DotSse2(samples, weights, &m, taps, _mm_setzero_si128());
    // Swapping halves, then neighbours, brings the total of the four lanes into lane 0.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    int32_t acc = _mm_cvtsi128_si32(sum);
    for (; m < taps; ++m) acc += samples[m] * weights[m];
    return Round(acc);
#else
    return AudioResampleDotPlain(samples, weights, taps);
#endif
}

#if defined(__x86_64__) && defined(__SSE2__)
namespace {

// Four 32-bit lanes of partial sums per output, from 16 taps a step (8 for the rest).
__attribute__((target("avx2"))) void Dot4Avx2(const int16_t* const samples[4],
                                              const int16_t* const weights[4], int taps,
                                              __m128i acc[4]) {
    for (int j = 0; j < 4; ++j) {
        const int16_t* x = samples[j];
        const int16_t* w = weights[j];
        __m256i wide = _mm256_setzero_si256();
        int m = 0;
        for (; m + 16 <= taps; m += 16) {
            wide = _mm256_add_epi32(
                wide,
                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + m)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + m))));
        }
        const __m128i sum =
            _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        // With 148 taps the wide loop covers 144 and this call the last 4. One to three leftover
        // taps would be dropped, so taps must be a multiple of 4, as the bank's padding ensures.
        acc[j] = DotSse2(x, w, &m, taps, sum);
    }
}

bool HasAvx2() {
    // The static runs the CPU query once, on first use.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

void Dot4Sse2(const int16_t* const samples[4], const int16_t* const weights[4], int taps,
              __m128i acc[4]) {
    for (int j = 0; j < 4; ++j) {
        const int16_t* x = samples[j];
        const int16_t* w = weights[j];
        int m = 0;
        acc[j] = DotSse2(x, w, &m, taps, _mm_setzero_si128());
    }
}

}  // namespace
#endif

void AudioResampleDot4(const int16_t* const samples[4], const int16_t* const weights[4], int taps,
                       int16_t out[4]) {
#if defined(__SSE2__)
    __m128i acc[4];
#if defined(__x86_64__) && defined(__SSE2__)
    if (taps >= 16 && HasAvx2())
        Dot4Avx2(samples, weights, taps, acc);
    else
        Dot4Sse2(samples, weights, taps, acc);
#else
    Dot4Sse2(samples, weights, taps, acc);
#endif
    // Transpose-add: lane j of the result is output j's sum.
    const __m128i s01 =
        _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
    const __m128i s23 =
        _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
    // Same rounding as Round, with the saturating pack in place of its clamp.
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(8192)), 14);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(sum, sum));
#else
    for (int j = 0; j < 4; ++j) out[j] = AudioResampleDotPlain(samples[j], weights[j], taps);
#endif
}

}  // namespace zerivo::nerbo
