#include "engine/audio/AudioResampleKernel.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zerivo::nerbo {

void AudioResampleTapsPlain(const int16_t* buffer, const AudioResampleTap* taps, int count,
                            int16_t* out) {
    for (int k = 0; k < count; ++k) {
        const AudioResampleTap& tap = taps[k];
        const int16_t* x = buffer + tap.base;
        int32_t acc = x[0] * tap.w[0] + x[1] * tap.w[1] + x[2] * tap.w[2] + x[3] * tap.w[3];
        acc = (acc + 4096) >> 13;
        out[k] = static_cast<int16_t>(std::clamp(acc, -32768, 32767));
    }
}

#if defined(__SSE2__)
namespace {

// Four taps and four weights of one output side by side with the next output's.
inline __m128i Pair(const int16_t* a, const int16_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

}  // namespace
#endif

void AudioResampleTaps(const int16_t* buffer, const AudioResampleTap* taps, int count,
                       int16_t* out) {
    int k = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(4096);
    for (; k + 4 <= count; k += 4) {
        const AudioResampleTap* t = taps + k;
        // madd: [k: x0w0+x1w1, x2w2+x3w3, k+1: ..., ...] and the same for k+2, k+3.
        const __m128i p01 =
            _mm_madd_epi16(Pair(buffer + t[0].base, buffer + t[1].base), Pair(t[0].w, t[1].w));
        const __m128i p23 =
            _mm_madd_epi16(Pair(buffer + t[2].base, buffer + t[3].base), Pair(t[2].w, t[3].w));
        const __m128 a = _mm_castsi128_ps(p01);
        const __m128 b = _mm_castsi128_ps(p23);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), round), 13);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(sum, sum));
    }
#endif
    AudioResampleTapsPlain(buffer, taps + k, count - k, out + k);
}

}  // namespace zerivo::nerbo
