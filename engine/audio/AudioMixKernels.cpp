/*
 * Does the integer arithmetic of mixing: gain ramps, sums that avoid clipping, and mean levels.
 * Volume gains count 1024 as unity and anti-clip gains 128; both live with the caller and carry
 * over from one frame to the next through the pointers. The vector paths take blocks of eight
 * samples where they give the plain loop's result, and leave the remaining samples to scalar code.
 * AddFrame and SubtractFrame prepare the sums that AntiClipSums turns into samples.
 */
#include "engine/audio/AudioMixKernels.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {

namespace {

int16_t Saturate(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

// Both halves get the same gain at the same index, so the stereo balance holds during a ramp.
// Going from 1000 to 1024 takes 24 samples, and the rest of the frame is scaled at 1024.
// Saturation matters above unity: 20000 at gain 2048 would be 40000 and becomes 32767.
void VolumeRampPlain(int16_t* planar, int perChannel, uint32_t* gain, int32_t target) {
    auto g = static_cast<int32_t>(*gain);
    int16_t* left = planar;
    int16_t* right = planar + perChannel;
    if (g == target) {
        for (int i = 0; i < perChannel; ++i) {
            left[i] = Saturate((left[i] * g) >> 10);
            right[i] = Saturate((right[i] * g) >> 10);
        }
    } else {
        for (int i = 0; i < perChannel; ++i) {
            // The step comes before the scaling, so the first sample already uses the moved gain;
            // once the target is reached the step is 0.
            g += g < target ? 1 : (g > target ? -1 : 0);
            left[i] = Saturate((left[i] * g) >> 10);
            right[i] = Saturate((right[i] * g) >> 10);
        }
    }
    *gain = static_cast<uint32_t>(std::min(g, 2048));
}

namespace {

// One sample of the anti-clipped sum: the gain drops at once to the largest value below it that
// keeps the sample in 16 bits (or the sum passes >> 7 when none does) and recovers by 3.
inline int16_t AntiClipSample(int32_t s, int32_t* gain) {
    int32_t a = *gain;
    int32_t p = a * s;
    // These limits are the products whose >> 7 still fits in 16 bits: 32767 * 128 + 127 and -32768
    // * 128.
    if (p < -4194304 || p > 4194303) {
        // Example: s = 40000 at gain 128 gives 5120000, too large. 4194175 / 40000 is 104, so the
        // product becomes 4160000 and the sample 32500. s cannot be 0 here, because a zero product
        // is in range.
        const int32_t bound = s > 0 ? 4194175 / s : 4194176 / -s;
        const int32_t fit = std::min(a - 1, bound);
        if (fit >= 1) {
            a = fit;
            p = a * s;
        } else {
            // Sums of up to 101 full-scale sources (3309568) do not get here, as gain 1 already
            // fits them. The gain is left as it was.
            p = s;
        }
    }
    // Recovery runs after every sample, including the one that caused the drop: 104 is stored as
    // 107, and 128 is reached after 8 steps in all.
    if (a <= 127) a = std::min(a + 3, 128);
    *gain = a;
    return static_cast<int16_t>(p >> 7);
}

bool DecayInRange(uint32_t decay) {
    if (decay >= 1 && decay <= 128) return true;
    AudioLog("[audio]: audio mixer's decay is err !\n");
    return false;
}

}  // namespace

// The gain is kept in a local during the block and stored at the end. A count of 0 writes zeros
// and still lets the gain recover.
bool AntiClipMixPlain(const int16_t* const* sources, int count, int n, int16_t* out,
                      uint32_t* decay) {
    if (!DecayInRange(*decay)) return false;
    auto a = static_cast<int32_t>(*decay);
    for (int i = 0; i < n; ++i) {
        int32_t s = 0;
        for (int k = 0; k < count; ++k) s += sources[k][i];
        out[i] = AntiClipSample(s, &a);
    }
    *decay = static_cast<uint32_t>(a);
    return true;
}

bool AntiClipSumsPlain(const int32_t* sums, int n, int16_t* out, uint32_t* decay) {
    if (!DecayInRange(*decay)) return false;
    auto a = static_cast<int32_t>(*decay);
    for (int i = 0; i < n; ++i) out[i] = AntiClipSample(sums[i], &a);
    *decay = static_cast<uint32_t>(a);
    return true;
}

#if defined(__SSE2__)
namespace {

// (x * g) >> 10 saturated, 8 samples.
inline __m128i ScaleQ10(__m128i x, __m128i g) {
    // The low and high halves of each signed product are interleaved back into 32-bit values,
    // shifted, then packed; the pack saturates just as Saturate does.
    const __m128i lo = _mm_mullo_epi16(x, g);
    const __m128i hi = _mm_mulhi_epi16(x, g);
    const __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 10);
    const __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 10);
    return _mm_packs_epi32(a, b);
}

// g must fit in a signed 16-bit lane, which the caller checks. The tail below eight samples uses
// the scalar formula.
void ScaleSteady(int16_t* samples, int count, int32_t g) {
    const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(g));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(samples + i);
        _mm_storeu_si128(at, ScaleQ10(_mm_loadu_si128(at), gain));
    }
    for (; i < count; ++i) samples[i] = Saturate((samples[i] * g) >> 10);
}

}  // namespace
#endif

void VolumeRamp(int16_t* planar, int perChannel, uint32_t* gain, int32_t target) {
#if defined(__SSE2__)
    // A settled gain below 2^15 scales both halves with vector multiplies.
    const auto g = static_cast<int32_t>(*gain);
    if (g == target && g < 32768) {
        // With one constant gain the two halves form a single run of samples. A moving gain
        // differs per sample and takes the plain loop.
        ScaleSteady(planar, 2 * perChannel, g);
        *gain = static_cast<uint32_t>(std::min(g, 2048));
        return;
    }
#endif
    VolumeRampPlain(planar, perChannel, gain, target);
}

bool AntiClipMix(const int16_t* const* sources, int count, int n, int16_t* out, uint32_t* decay) {
#if defined(__SSE2__)
    // At unity gain a block whose sums all fit in 16 bits is the plain sum; anything else (gain
    // below unity, a sum out of range) goes sample by sample through the plain loop.
    if (*decay == 128 && count >= 1 && count <= 3) {
        const __m128i hiLimit = _mm_set1_epi32(32767);
        const __m128i loLimit = _mm_set1_epi32(-32768);
        int i = 0;
        while (i < n) {
            // Checked again for every block, because a sample done by the plain loop may have
            // lowered the gain; samples then go singly until it is back at 128.
            if (*decay == 128 && i + 8 <= n) {
                __m128i lo = _mm_setzero_si128();
                __m128i hi = _mm_setzero_si128();
                for (int k = 0; k < count; ++k) {
                    const __m128i x =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[k] + i));
                    // Interleaving each sample with its sign word widens it to 32 bits, so three
                    // full-scale sources add without overflow.
                    const __m128i sign = _mm_srai_epi16(x, 15);
                    lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(x, sign));
                    hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(x, sign));
                }
                const __m128i outside = _mm_or_si128(
                    _mm_or_si128(_mm_cmpgt_epi32(lo, hiLimit), _mm_cmplt_epi32(lo, loLimit)),
                    _mm_or_si128(_mm_cmpgt_epi32(hi, hiLimit), _mm_cmplt_epi32(hi, loLimit)));
                // At gain 128 the plain loop returns the sum itself, (s * 128) >> 7, so an
                // in-range block can be stored directly. Otherwise only one sample goes through
                // the plain loop before the next block is tried.
                if (_mm_movemask_epi8(outside) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
                    i += 8;
                    continue;
                }
            }
            // Shifted pointers let the plain loop process just sample i; the array's size is why
            // count is limited to 3 on this path.
            const int16_t* one[3];
            for (int k = 0; k < count; ++k) one[k] = sources[k] + i;
            AntiClipMixPlain(one, count, 1, out + i, decay);
            ++i;
        }
        return true;
    }
#endif
    return AntiClipMixPlain(sources, count, n, out, decay);
}

namespace {

// sums[i] += frame[i] (Sign 1) or -= (Sign -1).
template <int Sign>
void AccumulateFrame(int32_t* sums, const int16_t* frame, int n) {
    int i = 0;
#if defined(__SSE2__)
    // Sign is a template constant, so the choice is settled at compile time and costs nothing per
    // block.
    const auto op = [](__m128i a, __m128i b) {
        return Sign > 0 ? _mm_add_epi32(a, b) : _mm_sub_epi32(a, b);
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        const __m128i sign = _mm_srai_epi16(x, 15);
        auto* at = reinterpret_cast<__m128i*>(sums + i);
        _mm_storeu_si128(at, op(_mm_loadu_si128(at), _mm_unpacklo_epi16(x, sign)));
        _mm_storeu_si128(at + 1, op(_mm_loadu_si128(at + 1), _mm_unpackhi_epi16(x, sign)));
    }
#endif
    for (; i < n; ++i) sums[i] += Sign * frame[i];
}

}  // namespace

void AddFrame(int32_t* sums, const int16_t* frame, int n) {
    AccumulateFrame<1>(sums, frame, n);
}

// Integer sums make this an exact undo of AddFrame for the same frame.
void SubtractFrame(int32_t* sums, const int16_t* frame, int n) {
    AccumulateFrame<-1>(sums, frame, n);
}

bool AntiClipSums(const int32_t* sums, int n, int16_t* out, uint32_t* decay) {
#if defined(__SSE2__)
    // At unity gain a run of sums that fit in 16 bits is stored as is; the rest goes sample by
    // sample through the plain loop.
    if (*decay == 128) {
        int i = 0;
        while (i < n) {
            if (*decay == 128 && i + 8 <= n) {
                const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
                const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4));
                // For example, 40000 packs to 32767 and widens back to 32767, so the comparison
                // fails and the block is not stored.
                const __m128i packed = _mm_packs_epi32(lo, hi);
                // Packing saturates: a sum out of range does not come back the same.
                const __m128i back_lo = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
                const __m128i back_hi = _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16);
                const __m128i same =
                    _mm_and_si128(_mm_cmpeq_epi32(back_lo, lo), _mm_cmpeq_epi32(back_hi, hi));
                if (_mm_movemask_epi8(same) == 0xFFFF) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
                    i += 8;
                    continue;
                }
            }
            // One sample at a time, so the vector path resumes as soon as the gain and the next
            // eight sums allow it.
            AntiClipSumsPlain(sums + i, 1, out + i, decay);
            ++i;
        }
        return true;
    }
#endif
    return AntiClipSumsPlain(sums, n, out, decay);
}

// The division drops the fraction: samples 1 and -2 give 3 / 2 = 1. The 32-bit sum holds up to
// 131071 full-scale samples.
uint32_t MeanMagnitudePlain(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(std::abs(samples[i]));
    return sum / static_cast<uint32_t>(count);
}

uint32_t MeanMagnitude(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    uint32_t sum = 0;
    int i = 0;
#if defined(__SSE2__)
    // |v| as 16-bit (v ^ s) - s with s = v >> 15 is exact when read unsigned (-32768 -> 32768);
    // widened to 32-bit lanes before the sum.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(magnitude, zero));
        acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(magnitude, zero));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < count; ++i) sum += static_cast<uint32_t>(std::abs(samples[i]));
    return sum / static_cast<uint32_t>(count);
}

}  // namespace zerivo::nerbo
