/*
 * Runs overlapping frames of two blocks through a biquad cascade and rebuilds the signal by
 * windowed overlap-add. EffectsEQ2Create must succeed first, since the gain setters and
 * EffectsEQ2Process rely on its rate, bands and window. Each new block joins the previous one in
 * hist; the frame is windowed into work, filtered there, windowed again and added to tail, so the
 * output lags the input by one block. On x86-64 the AVX2 helpers may take samples in eights,
 * leaving the remainder to plain loops.
 */
#include "engine/audio/effects/BandEqualiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"
#include "engine/audio/effects/PackedRealFft.h"

namespace zanfo_aem {

namespace band_eq_detail {

constexpr const char* kSource = "eq2";
// Bands 7, 8 and 9 sit 1 Hz below half of 8000, 16000 and 32000 Hz, the lowest rates at which
// BandCount admits them.
constexpr int kCentres[kEq2Bands] = {30, 60, 125, 250, 500, 1000, 2000, 3999, 7999, 15999};
constexpr float kGainOffsetDb = 0.01f;  // keeps a 0 dB setting away from the flat design

// Bands present at a rate; 0 for a rate that is refused.
int BandCount(int samplerate) {
    if (samplerate == 8000) return 8;
    if (samplerate == 16000) return 9;
    // The division drops any remainder, so 44100 Hz gives blocks of 441; the upper bound keeps two
    // blocks within the record's arrays.
    if (samplerate >= 32000 && samplerate / 100 <= kEq2MaxBlock) return kEq2Bands;
    return 0;
}

// Clamped to -32767 .. 32767 and truncated; NaN gives 0. Free of branches.
inline int16_t Clamp(float v) {
    v = v == v ? v : 0.0f;
    return static_cast<int16_t>(std::min(std::max(v, -32767.0f), 32767.0f));
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline __m256 Floats(const int16_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Packing the low half before the high half keeps the eight values in sample order.
[[gnu::target("avx2")]] inline __m128i Words(__m256i v) {
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Vector form of Clamp: the ordered self-comparison gives a zero mask for NaN, which becomes 0
// before the limits apply.
[[gnu::target("avx2")]] inline __m256i ClampLanes(__m256 v) {
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32767.0f)), _mm256_set1_ps(32767.0f)));
}

// The window before the filters over 2n samples, eight at a time; returns how many were done.
[[gnu::target("avx2")]] int WindowLanes(const int16_t* hist, const float* window, int16_t* work,
                                        int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v =
            _mm256_cvttps_epi32(_mm256_mul_ps(Floats(hist + i), _mm256_loadu_ps(window + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(work + i), Words(v));
    }
    return i;
}

// The window after the filters and the overlap-add, eight at a time; returns how many were done.
[[gnu::target("avx2")]] int OverlapLanes(const int16_t* work, const float* window, float* tail,
                                         int16_t* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(Floats(work + i), _mm256_loadu_ps(window + i)),
                                       _mm256_loadu_ps(tail + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Words(ClampLanes(y)));
        // The frame's second half becomes the tail for the next call, cut to whole numbers as in
        // the plain loop. The old tail was already read for y.
        const __m256 next = _mm256_mul_ps(Floats(work + n + i), _mm256_loadu_ps(window + n + i));
        _mm256_storeu_ps(tail + i, _mm256_cvtepi32_ps(ClampLanes(next)));
    }
    return i;
}
#endif

void CopyBlock(const int16_t* in, int n, int16_t* out) {
    if (n > 0 && in != out) std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(n));
}

}  // namespace band_eq_detail

int EffectsEQ2Create(effects_eq2_memory* e, int samplerate) {
    if (!e) {
        AEM_LOG(band_eq_detail::kSource, "EffectsEQ2Create: null record\n");
        return -1;
    }
    const int bands = band_eq_detail::BandCount(samplerate);
    if (bands == 0) {
        AEM_LOG(band_eq_detail::kSource, "EffectsEQ2Create: samplerate %d not supported\n",
                samplerate);
        return -2;
    }
    // Built in locals first, so a failure part way returns with the caller's record untouched.
    BiquadPtr created[kEq2Bands];
    for (int b = 0; b < bands; ++b) {
        created[b].reset(Biquad_Create(samplerate, 1, kBiquadPeaking, band_eq_detail::kCentres[b],
                                       2.0f, band_eq_detail::kGainOffsetDb));
        if (!created[b]) {
            AEM_LOG(band_eq_detail::kSource, "EffectsEQ2Create: band %d failed\n", b);
            return -3;
        }
    }
    // All ten slots are assigned, not just the created ones: going from 48000 to 8000 Hz leaves
    // slots 8 and 9 null.
    for (int b = 0; b < kEq2Bands; ++b) e->band[b] = std::move(created[b]);
    e->samplerate = samplerate;
    const int n = samplerate / 100;
    std::memset(e->tail, 0, sizeof e->tail);
    std::memset(e->hist, 0, sizeof e->hist);
    std::memset(e->work, 0, sizeof e->work);
    std::memset(e->window, 0, sizeof e->window);
    power_complementary_window(e->window, 2 * n);
    return 0;
}

int EffectsEQ2SetBandGain2(effects_eq2_memory* e, int band, int type, float gain_db, float q) {
    if (!e || e->samplerate == 0 || band < 0 || band >= kEq2Bands ||
        (type != kBiquadPeaking && type != kBiquadLowShelf && type != kBiquadHighShelf) ||
        !std::isfinite(gain_db) || !std::isfinite(q) || !(q > 0.0f)) {
        AEM_LOG(band_eq_detail::kSource,
                "EffectsEQ2SetBandGain2: refused band %d type %d gain %f q %f\n", band, type,
                static_cast<double>(gain_db), static_cast<double>(q));
        return -1;
    }
    biquad_memory* current = e->band[band].get();
    if (!current) return 0;
    // Designed on a copy: a refused design leaves the band as it was instead of silent.
    biquad_memory trial = *current;
    const int rc = Biquad_Set(&trial, e->samplerate, 1, type, band_eq_detail::kCentres[band], q,
                              gain_db + band_eq_detail::kGainOffsetDb);
    if (rc != 0) {
        AEM_LOG(band_eq_detail::kSource, "EffectsEQ2SetBandGain2: band %d design refused (%d)\n",
                band, rc);
        return -1;
    }
    *current = trial;
    return 0;
}

int EffectsEQ2SetBandGain(effects_eq2_memory* e, int band, float gain_db, float q) {
    return EffectsEQ2SetBandGain2(e, band, kBiquadPeaking, gain_db, q);
}

int EffectsEQ2Process(effects_eq2_memory* e, const int16_t* in, int n, int16_t* out, int* count) {
    // Checked first because the fallback below copies n samples and needs both buffers.
    if (!in || !out || n < 0) {
        AEM_LOG(band_eq_detail::kSource, "EffectsEQ2Process: bad arguments in=%p out=%p n=%d\n",
                static_cast<const void*>(in), static_cast<void*>(out), n);
        if (count) *count = 0;
        return -1;
    }
    // The -1 here still comes with audio: even a null or uncreated record gets the input copied
    // through, while hist and tail do not move.
    if (!e || e->samplerate == 0 || n != e->samplerate / 100) {
        AEM_LOG(band_eq_detail::kSource,
                "EffectsEQ2Process: n %d does not match samplerate %d, copied\n", n,
                e ? e->samplerate : 0);
        band_eq_detail::CopyBlock(in, n, out);
        if (count) *count = n;
        return -1;
    }
    std::memmove(e->hist, e->hist + n, sizeof(int16_t) * static_cast<size_t>(n));
    // The input enters the frame before out is written, which is what lets both be the same
    // buffer.
    std::memcpy(e->hist + n, in, sizeof(int16_t) * static_cast<size_t>(n));
    int16_t* work = e->work;
    int first = 0;
#if defined(__x86_64__)
    const bool lanes = EffectLanes();
    if (lanes) first = band_eq_detail::WindowLanes(e->hist, e->window, work, 2 * n);
#endif
    // At 44100 Hz the lanes do 880 of the 882 samples and this loop the last two; without lanes it
    // does them all.
    for (int i = first; i < 2 * n; ++i)
        work[i] = static_cast<int16_t>(static_cast<float>(e->hist[i]) * e->window[i]);
    biquad_memory* bands[kEq2Bands];
    for (int b = 0; b < kEq2Bands; ++b) bands[b] = e->band[b].get();
    Biquad_ProcessCascade(bands, kEq2Bands, work, 2 * n);
    first = 0;
#if defined(__x86_64__)
    if (lanes) first = band_eq_detail::OverlapLanes(work, e->window, e->tail, out, n);
#endif
    // work[i] and tail[i] both stem from the previous block's sample i, seen in this frame and the
    // last one. If the filters passed it unchanged, its scale would be window[i] squared plus
    // window[n + i] squared, apart from truncation.
    for (int i = first; i < n; ++i) {
        out[i] = band_eq_detail::Clamp(static_cast<float>(work[i]) * e->window[i] + e->tail[i]);
        e->tail[i] = band_eq_detail::Clamp(static_cast<float>(work[n + i]) * e->window[n + i]);
    }
    if (count) *count = n;
    return 0;
}

void EffectsEQ2Free(effects_eq2_memory* e) {
    if (!e) return;
    for (BiquadPtr& band : e->band) band.reset();
    // Zero marks the record as uncreated: the setters then refuse and EffectsEQ2Process only
    // copies, until EffectsEQ2Create succeeds again.
    e->samplerate = 0;
}

}  // namespace zanfo_aem
