/*
 * Shapes the spectrum of 16-bit audio with a gain curve drawn through ten bands. Blocks of varying
 * length collect in an input ring; each time 1024 samples are there, one frame of 2048 is
 * windowed, transformed, multiplied by the gains, transformed back and overlap-added into an
 * output ring, from which the caller's block is filled. eq_init must come first: it allocates the
 * FFT and rings and sets the bin width that eq_set_gains needs. Without eq_set_gains the curve
 * stays at 1.
 */
#include "engine/audio/effects/FftEqualiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"

namespace zanfo_aem {

namespace fft_eq_detail {

constexpr const char* kSource = "eq";
constexpr float kCentres[kEqBands] = {30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Saturating conversion that truncates toward zero; NaN gives 0. Free of branches, so that the
// frame loops run in vector lanes.
inline int16_t Saturate(float v) {
    // Only NaN differs from itself. It has to go before the cast, since converting NaN to an
    // integer is undefined.
    v = v == v ? v : 0.0f;
    return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

// The pointers are checked as well as half because half keeps its value after eq_free or a failed
// eq_init, while the pointers are then null.
bool Ready(const eq_memory* e) {
    return e->fft && e->inring && e->outring && e->half == kEqHop;
}

#if defined(__x86_64__)
// Eight int16 values as floats.
[[gnu::target("avx2")]] inline __m256 LoadS16(const int16_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// The frame loops of RunFrame eight values at a time, with the same operations.
[[gnu::target("avx2")]] void WindowAvx(eq_memory* e) {
    // The frame size is a multiple of 8, so there is no remainder loop; unaligned loads put no
    // alignment demand on the record.
    for (int i = 0; i < kEqFftSize; i += 8)
        _mm256_storeu_ps(e->work + i,
                         _mm256_mul_ps(_mm256_loadu_ps(e->window + i), LoadS16(e->frame + i)));
}

[[gnu::target("avx2")]] void ShapeAvx(eq_memory* e) {
    for (int i = 0; i < kEqFftSize; i += 8)
        _mm256_storeu_ps(e->spectrum + i, _mm256_mul_ps(_mm256_loadu_ps(e->spectrum + i),
                                                        _mm256_loadu_ps(e->gains + i)));
}

[[gnu::target("avx2")]] void OverlapAddAvx(eq_memory* e) {
    const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
    for (int i = 0; i < kEqHop; i += 16) {
        __m256i words[2];
        for (int h = 0; h < 2; ++h) {
            const int j = i + 8 * h;
            __m256 v = _mm256_add_ps(
                _mm256_mul_ps(_mm256_loadu_ps(e->work + j), _mm256_loadu_ps(e->window + j)),
                _mm256_loadu_ps(e->tail + j));
            // The mask must come before the clamp: the max instruction returns its second operand
            // for NaN, which would turn it into -32768 instead of 0.
            v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));  // NaN gives 0
            words[h] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, lo), hi));
            _mm256_storeu_ps(e->tail + j, _mm256_mul_ps(_mm256_loadu_ps(e->work + kEqHop + j),
                                                        _mm256_loadu_ps(e->window + kEqHop + j)));
        }
        // The pack works within each 128-bit half, giving samples 0-3, 8-11, 4-7, 12-15; 0xD8
        // swaps the middle two quarters to restore time order.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(words[0], words[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e->hop + i), packed);
    }
}
#endif

// One 2048-point frame: the current hop joins the previous one, is windowed, shaped in the
// spectrum and overlap-added; 1024 finished samples go to the output ring.
void RunFrame(eq_memory* e) {
    std::memcpy(e->frame, e->frame + kEqHop, sizeof(int16_t) * kEqHop);
    // From here on hop is free: the overlap-add below reuses it for the finished output.
    std::memcpy(e->frame + kEqHop, e->hop, sizeof(int16_t) * kEqHop);
#if defined(__x86_64__)
    const bool lanes = EffectLanes();
#else
    const bool lanes = false;
#endif
    if (lanes) {
#if defined(__x86_64__)
        WindowAvx(e);
#endif
    } else {
        for (int i = 0; i < kEqFftSize; ++i) e->work[i] = e->window[i] * e->frame[i];
    }
    rfft_forward_scaled(e->fft.get(), e->work, e->spectrum);
    if (lanes) {
#if defined(__x86_64__)
        ShapeAvx(e);
#endif
    } else {
        for (int i = 0; i < kEqFftSize; ++i) e->spectrum[i] *= e->gains[i];
    }
    rfft_inverse(e->fft.get(), e->spectrum, e->work);
    if (lanes) {
#if defined(__x86_64__)
        OverlapAddAvx(e);
#endif
    } else {
        for (int i = 0; i < kEqHop; ++i) {
            // The window is applied a second time here. Its squares half a frame apart sum to 1,
            // so with unit gains a sample that gets 0.36 from one frame gets 0.64 from the next
            // and comes back whole.
            e->hop[i] = Saturate(e->work[i] * e->window[i] + e->tail[i]);
            // Stored only after the old tail value has gone into the output; the next frame adds
            // this one.
            e->tail[i] = e->work[kEqHop + i] * e->window[kEqHop + i];
        }
    }
    zanfo_apm::RingBuffer_Write(e->outring.get(), e->hop, kEqHop);
}

}  // namespace fft_eq_detail

int eq_init(eq_memory* e, int samplerate, int nbands) {
    if (!e) {
        AEM_LOG(fft_eq_detail::kSource, "eq_init: null record\n");
        return -1;
    }
    if (samplerate < 8000 || samplerate > 192000 || nbands != kEqBands) {
        AEM_LOG(fft_eq_detail::kSource, "eq_init: samplerate %d nbands %d refused\n", samplerate,
                nbands);
        return -2;
    }
    e->fft.reset(rfft_create(kEqFftSize));
    e->inring = zanfo_apm::RingBuffer_Create(kEqRingSamples, sizeof(int16_t));
    e->outring = zanfo_apm::RingBuffer_Create(kEqRingSamples, sizeof(int16_t));
    for (float& g : e->gains) g = 1.0f;
    std::memset(e->frame, 0, sizeof e->frame);
    std::memset(e->tail, 0, sizeof e->tail);
    e->half = kEqHop;
    e->nbands = nbands;
    // Hz per bin, for example 44100 / 2048 = about 21.53.
    e->binwidth = static_cast<float>(samplerate) * (1.0f / kEqFftSize);
    power_complementary_window(e->window, kEqFftSize);
    e->started = 0;
    // The three allocations are checked together; eq_free drops whichever succeeded, so eq_proc
    // refuses the record afterwards.
    if (!e->fft || !e->inring || !e->outring) {
        AEM_LOG(fft_eq_detail::kSource, "eq_init: no memory\n");
        eq_free(e);
        return -3;
    }
    return 0;
}

int eq_set_gains(eq_memory* e, const float* g) {
    if (!e || !g || e->nbands != kEqBands) {
        AEM_LOG(fft_eq_detail::kSource, "eq_set_gains: bad arguments e=%p g=%p\n",
                static_cast<void*>(e), static_cast<const void*>(g));
        return -1;
    }
    for (int j = 0; j < kEqBands; ++j) {
        // All gains are checked before the first write, so a refused call leaves the old curve
        // whole.
        if (!std::isfinite(g[j])) {
            AEM_LOG(fft_eq_detail::kSource, "eq_set_gains: gain %d not finite\n", j);
            return -2;
        }
    }
    using fft_eq_detail::kCentres;
    int j = 1;
    for (int k = 0; k <= kEqFftSize / 2; ++k) {
        const float f = static_cast<float>(k) * e->binwidth;
        float gain;
        if (f < kCentres[0]) {
            gain = g[0];
        } else if (f >= kCentres[kEqBands - 1]) {
            gain = g[kEqBands - 1];
        } else {
            while (kCentres[j] <= f) ++j;  // bins rise, so the search resumes where it stopped
            const float delta = kCentres[j] - kCentres[j - 1];
            // The two weights sum to 1, so equal neighbouring gains give a flat curve, and at a
            // centre only that band counts. At 44100 Hz, bin 2 lies at 43.07 Hz between 30 and 60
            // and gets about 0.40 g[1] + 0.60 g[0].
            gain = g[j] * (1.0f + std::cos(static_cast<float>(M_PI) * (kCentres[j] - f) / delta)) /
                       2.0f +
                   g[j - 1] *
                       (1.0f + std::cos(static_cast<float>(M_PI) * (f - kCentres[j - 1]) / delta)) /
                       2.0f;
        }
        // The packed spectrum has a single value for DC and for Nyquist, at its two ends. Every
        // other bin has a real and an imaginary part, which take the same gain so that the phase
        // is kept.
        if (k == 0) {
            e->gains[0] = gain;
        } else if (k == kEqFftSize / 2) {
            e->gains[kEqFftSize - 1] = gain;
        } else {
            e->gains[2 * k - 1] = gain;
            e->gains[2 * k] = gain;
        }
    }
    return 0;
}

int eq_proc(eq_memory* e, const int16_t* in, int n, int16_t* out, int* count) {
    if (!e || !fft_eq_detail::Ready(e) || n < 0 || n > kEqHop || (n > 0 && (!in || !out))) {
        AEM_LOG(fft_eq_detail::kSource, "eq_proc: bad arguments e=%p n=%d\n", static_cast<void*>(e),
                n);
        if (count) *count = 0;
        return -1;
    }
    zanfo_apm::RingBuffer* inring = e->inring.get();
    zanfo_apm::RingBuffer* outring = e->outring.get();
    if (zanfo_apm::RingBuffer_AvailableWrite(inring) < static_cast<size_t>(n)) {
        AEM_LOG(fft_eq_detail::kSource, "[effect] push in buf is full !!,inlen %d\n", n);
    } else {
        zanfo_apm::RingBuffer_Write(inring, in, static_cast<size_t>(n));
    }
    // One frame per call is enough: fewer than 1024 samples are left over from the last call and
    // at most 1024 are added, so fewer than 1024 remain again.
    if (zanfo_apm::RingBuffer_AvailableRead(inring) >= static_cast<size_t>(kEqHop)) {
        zanfo_apm::RingBuffer_Read(inring, nullptr, e->hop, kEqHop);
        fft_eq_detail::RunFrame(e);
    }
    // Output begins once everything buffered covers a hop and this block: from then on the
    // output ring never runs short for a steady block length (beginning as soon as the first
    // frame is out would run dry a few blocks later and drop a silent block into the stream).
    const size_t buffered =
        zanfo_apm::RingBuffer_AvailableRead(inring) + zanfo_apm::RingBuffer_AvailableRead(outring);
    // With n = 480 the total reaches 1440 after three calls, short of 1504, and 1920 after the
    // fourth, which is the first to return audio.
    if (!e->started && buffered >= static_cast<size_t>(kEqHop + n)) e->started = 1;
    if (e->started && zanfo_apm::RingBuffer_AvailableRead(outring) >= static_cast<size_t>(n)) {
        zanfo_apm::RingBuffer_Read(outring, nullptr, out, static_cast<size_t>(n));
    } else if (n > 0) {
        // A shortfall silences the whole block; a partial block is not handed out.
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
    if (count) *count = n;
    return 0;
}

void eq_free(eq_memory* e) {
    if (!e) return;
    e->fft.reset();
    e->inring.reset();
    e->outring.reset();
}

}  // namespace zanfo_aem
