/*
 * Integer square root, peak magnitude and division, with explicit results for zero divisors. The
 * root is split in two: spl_sqrt drops the sign, shifts the value up to a Q31 mantissa and halves
 * that shift out of the result, while spl_sqrt_local evaluates the series on the mantissa alone.
 * Nothing is kept between calls.
 */
#include "engine/audio/dsp/FixedPoint.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace {
constexpr const char* kFixedSource = "spl_fixed";
}  // namespace

int32_t spl_sqrt_local(int32_t in) {
    // With x = in / 2^31 - 1 and h = x / 2 in Q15: 1 + h - h^2/2 + h^3/2 - 0.625 h^4 + 0.875 h^5
    // in Q31. The sum is kept in 64 bits; the result fits 32.
    const int32_t half = in / 2;
    // For in >= 2^30, h lies in -8192 .. -1, so the 16-bit cast loses nothing.
    const int32_t h = static_cast<int16_t>((half - (1 << 30)) >> 16);
    const int32_t x2 = h * h;
    int64_t b = static_cast<int64_t>(half) + (1 << 30) + 32768;
    // h * h is in Q30; read as Q31 the same number is already h^2/2, so no shift is needed. The
    // cubic term gets its half the same way.
    b -= x2;
    b += h * static_cast<int16_t>(x2 >> 15);
    const int32_t a = (-2 * x2) >> 16;
    const int32_t q = static_cast<int16_t>((a * a) >> 15);
    // 40960 and 57344 are 0.625 and 0.875 times 65536, which also lifts the Q15 powers to Q31.
    b -= static_cast<int64_t>(q) * 40960;
    b += static_cast<int64_t>(static_cast<int16_t>((h * q) >> 15)) * 57344;
    return static_cast<int32_t>(b);
}

int32_t spl_sqrt(int32_t value) {
    if (value == 0) return 0;
    int32_t a = value == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                             : (value < 0 ? -value : value);
    const int sh = std::countl_zero(static_cast<uint32_t>(a)) - 1;
    a = static_cast<int32_t>(static_cast<uint32_t>(a) << sh);
    // From 0x7FFF8000 up, the rounding below would overflow int32_t.
    if (a >= 2147450880) {
        a = 0x7FFF0000;
    } else {
        a = (a + 32768) & static_cast<int32_t>(0xFFFF0000u);
    }
    const int32_t t = spl_sqrt_local(a) >> 16;
    int32_t r;
    // An even shift leaves a factor sqrt(2^31), about 46340; an odd one leaves 2^15, which t in
    // Q15 already carries. For 16: sh = 26, t = 23188, r = 32792, and 32792 >> 13 = 4.
    if (sh % 2 == 0) {
        r = ((t * 46340 + 32768) >> 15) & ~1;
    } else {
        r = t & 65535;
    }
    return r >> (sh / 2);
}

int16_t spl_maxabs_w16(const int16_t* v, size_t n) {
    if (n == 0) return 0;
    if (!v) {
        APM_LOG(kFixedSource, "spl_maxabs_w16: no vector (%p) for %zu values\n",
                static_cast<const void*>(v), n);
        return 0;
    }
    // The largest magnitude is the larger of the maximum and the negated minimum.
    int32_t high = 0;
    int32_t low = 0;
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128i hi = _mm_setzero_si128();
        __m128i lo = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
            hi = _mm_max_epi16(hi, x);
            lo = _mm_min_epi16(lo, x);
        }
        alignas(16) int16_t his[8];
        alignas(16) int16_t los[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
        for (int k = 0; k < 8; ++k) {
            high = std::max<int32_t>(high, his[k]);
            low = std::min<int32_t>(low, los[k]);
        }
    }
#endif
    for (; i < n; ++i) {
        high = std::max<int32_t>(high, v[i]);
        low = std::min<int32_t>(low, v[i]);
    }
    // Negating in 32 bits lets -32768 become 32768 before the clamp.
    return static_cast<int16_t>(std::min(std::max(high, -low), 32767));
}

int32_t spl_div_w32w16(int32_t num, int16_t den) {
    if (den == 0) return std::numeric_limits<int32_t>::max();
    if (num == std::numeric_limits<int32_t>::min() && den == -1)
        return std::numeric_limits<int32_t>::max();
    return num / den;
}

int16_t spl_div_w32w16_resw16(int32_t num, int16_t den) {
    if (den == 0) return 32767;
    // In 64 bits INT32_MIN / -1 is representable; its low 16 bits are 0.
    const int64_t quotient = static_cast<int64_t>(num) / den;
    return static_cast<int16_t>(static_cast<uint16_t>(quotient & 0xFFFF));
}

}  // namespace zanfo_apm
