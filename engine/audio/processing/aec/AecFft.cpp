/*
 * Turns 256-sample blocks into split 129-bin spectra and back, on a prepared work table that
 * threads can share. The forward call transforms the samples where they lie and spreads the packed
 * result into real and imaginary rows; the inverse packs the rows into its output buffer and
 * transforms it there. The lanes call weaves up to four blocks into one array, transforms them
 * together and separates them again. All three test table and pointers first, and a refusal zeroes
 * the outputs given.
 */
#include "engine/audio/processing/aec/AecFft.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace aec_fft_detail {

constexpr const char* kSource = "aec_fft";
constexpr size_t kQuarter = kAecFftLength / 4;

// Unpacks one transformed block whose value j sits at a[j * stride].
void Unpack(const float* a, int32_t stride, float spectrum[2][kAecBins],
            float magnitude[kAecBins]) {
    float* re = spectrum[0];
    float* im = spectrum[1];
    re[0] = a[0];
    im[0] = 0.0f;
    // Bins 0 and 128 of a real block have no imaginary part, so the transform keeps bin 128's real
    // part in value 1, where bin 0's imaginary part would be.
    re[kAecBlockLength] = a[stride];
    im[kAecBlockLength] = 0.0f;
    for (int32_t k = 1; k < kAecBlockLength; ++k) {
        re[k] = a[2 * k * stride];
        im[k] = a[(2 * k + 1) * stride];
    }
    if (magnitude) {
        // The added 1 keeps a magnitude at 1 or more even for a silent block; a refused call
        // leaves 0 instead.
        magnitude[0] = std::fabs(re[0]) + 1.0f;
        magnitude[kAecBlockLength] = std::fabs(re[kAecBlockLength]) + 1.0f;
        for (int32_t k = 1; k < kAecBlockLength; ++k)
            magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) + 1.0f;
    }
}

constexpr int32_t kLanes = 4;

// a[4 j + t] = blocks[t][j] for t < count, 0 in the other lanes.
void Interleave(const float* const blocks[], int32_t count, float a[kAecFftLength * kLanes]) {
#if defined(__SSE2__)
    const float* rows[kLanes];
    alignas(16) static constexpr float kZeros[kAecFftLength] = {};
    // Unused lanes read the zero block, so blocks[t] is not touched for t >= count.
    for (int32_t t = 0; t < kLanes; ++t) rows[t] = t < count ? blocks[t] : kZeros;
    for (int32_t j = 0; j < kAecFftLength; j += 4) {
        __m128 r0 = _mm_loadu_ps(rows[0] + j), r1 = _mm_loadu_ps(rows[1] + j);
        __m128 r2 = _mm_loadu_ps(rows[2] + j), r3 = _mm_loadu_ps(rows[3] + j);
        // Turns four samples of each block into one sample of four blocks: for j = 4, r1 then
        // holds sample 5 of every lane and goes to a[20..23]. The stores need a on a 16-byte
        // boundary; the input blocks may lie anywhere.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(a + 4 * j, r0);
        _mm_store_ps(a + 4 * j + 4, r1);
        _mm_store_ps(a + 4 * j + 8, r2);
        _mm_store_ps(a + 4 * j + 12, r3);
    }
#else
    for (int32_t j = 0; j < kAecFftLength; ++j) {
        for (int32_t t = 0; t < kLanes; ++t) a[j * kLanes + t] = t < count ? blocks[t][j] : 0.0f;
    }
#endif
}

// Unpack of lanes 0..count-1 of a transformed interleaved array.
void UnpackLanes(const float a[kAecFftLength * kLanes], int32_t count, float spectra[][2][kAecBins],
                 float magnitudes[][kAecBins]) {
#if defined(__SSE2__)
    // Bins 4q..4q+3 of every lane from the transposed values 8q..8q+7 (real and imaginary parts
    // alternate); bin 0's imaginary slot holds bin 128.
    for (int32_t k = 0; k < kAecBlockLength; k += 4) {
        // For k = 4 this reads a[32..35], value 8 of the four lanes and so the real part of bin 4,
        // then a[36..39], its imaginary part.
        __m128 re0 = _mm_load_ps(a + 8 * k), im0 = _mm_load_ps(a + 8 * k + 4);
        __m128 re1 = _mm_load_ps(a + 8 * k + 8), im1 = _mm_load_ps(a + 8 * k + 12);
        __m128 re2 = _mm_load_ps(a + 8 * k + 16), im2 = _mm_load_ps(a + 8 * k + 20);
        __m128 re3 = _mm_load_ps(a + 8 * k + 24), im3 = _mm_load_ps(a + 8 * k + 28);
        _MM_TRANSPOSE4_PS(re0, re1, re2, re3);
        _MM_TRANSPOSE4_PS(im0, im1, im2, im3);
        const __m128 re[kLanes] = {re0, re1, re2, re3};
        const __m128 im[kLanes] = {im0, im1, im2, im3};
        const __m128 one = _mm_set1_ps(1.0f);
        for (int32_t t = 0; t < count; ++t) {
            // A row is 129 floats, so the imaginary row starts 516 bytes after the real one and
            // the two cannot both be 16-byte aligned; hence the unaligned stores.
            _mm_storeu_ps(&spectra[t][0][k], re[t]);
            _mm_storeu_ps(&spectra[t][1][k], im[t]);
            if (magnitudes) {
                const __m128 power = _mm_add_ps(_mm_mul_ps(re[t], re[t]), _mm_mul_ps(im[t], im[t]));
                _mm_storeu_ps(&magnitudes[t][k], _mm_add_ps(_mm_sqrt_ps(power), one));
            }
        }
    }
    // Has to follow the vector loop, which wrote bin 128's real part into im[0] and mixed it into
    // magnitude 0. Value 1 of lane t lies at a[kLanes + t].
    for (int32_t t = 0; t < count; ++t) {
        float* re = spectra[t][0];
        float* im = spectra[t][1];
        re[kAecBlockLength] = a[kLanes + t];
        im[0] = 0.0f;
        im[kAecBlockLength] = 0.0f;
        if (magnitudes) {
            magnitudes[t][0] = std::fabs(re[0]) + 1.0f;
            magnitudes[t][kAecBlockLength] = std::fabs(re[kAecBlockLength]) + 1.0f;
        }
    }
#else
    for (int32_t t = 0; t < count; ++t)
        Unpack(a + t, kLanes, spectra[t], magnitudes ? magnitudes[t] : nullptr);
#endif
}

void ClearSpectrum(float spectrum[2][kAecBins]) {
    if (!spectrum) return;
    std::fill(spectrum[0], spectrum[0] + kAecBins, 0.0f);
    std::fill(spectrum[1], spectrum[1] + kAecBins, 0.0f);
}

}  // namespace aec_fft_detail

bool aec_fft_work_ready(const FftTable* work) {
    // rdft_table_init(work, 256) leaves tables for a quarter of the size; with them in place rdft
    // neither rebuilds nor writes them.
    return work && work->n == kAecFftLength && work->ip[0] == aec_fft_detail::kQuarter &&
           work->ip[1] == aec_fft_detail::kQuarter;
}

// Makes no check of its own: on a table that isn't ready, rdft would build it through these casts
// and write to memory other threads may be reading.
void aec_rdft(const FftTable* work, int sign, float a[kAecFftLength]) {
    // rdft takes its tables writable because it builds them on demand; a ready table is read only.
    rdft(kAecFftLength, sign, a, const_cast<size_t*>(work->ip), const_cast<float*>(work->w));
}

int32_t aec_fft(const FftTable* work, float a[kAecFftLength], float spectrum[2][kAecBins],
                float magnitude[kAecBins]) {
    if (!aec_fft_work_ready(work) || !a || !spectrum) {
        APM_LOG(aec_fft_detail::kSource, "aec_fft: refused, work=%p ready=%d a=%p spectrum=%p\n",
                static_cast<const void*>(work), aec_fft_work_ready(work) ? 1 : 0,
                static_cast<void*>(a), static_cast<void*>(spectrum));
        aec_fft_detail::ClearSpectrum(spectrum);
        if (magnitude) std::fill(magnitude, magnitude + kAecBins, 0.0f);
        return -1;
    }
    aec_rdft(work, 1, a);
    aec_fft_detail::Unpack(a, 1, spectrum, magnitude);
    return 0;
}

int32_t aec_fft_lanes(const FftTable* work, int32_t count, const float* const blocks[],
                      float spectra[][2][kAecBins], float magnitudes[][kAecBins]) {
    using aec_fft_detail::kLanes;
    bool blocks_given = blocks != nullptr && count >= 1 && count <= kLanes;
    for (int32_t t = 0; blocks_given && t < count; ++t) blocks_given = blocks[t] != nullptr;
    if (!aec_fft_work_ready(work) || !blocks_given || !spectra) {
        APM_LOG(aec_fft_detail::kSource,
                "aec_fft_lanes: refused, work=%p ready=%d count=%d blocks=%p spectra=%p\n",
                static_cast<const void*>(work), aec_fft_work_ready(work) ? 1 : 0, count,
                static_cast<const void*>(blocks), static_cast<void*>(spectra));
        // Clears no more spectra than a valid count could name: 7 clears four, -2 clears none.
        for (int32_t t = 0; spectra && t < std::clamp(count, 0, kLanes); ++t) {
            aec_fft_detail::ClearSpectrum(spectra[t]);
            if (magnitudes) std::fill(magnitudes[t], magnitudes[t] + kAecBins, 0.0f);
        }
        return -1;
    }
    // 1024 floats on the stack, aligned for the SSE2 loads and stores.
    alignas(16) float a[kAecFftLength * kLanes];  // transformed where it lies
    aec_fft_detail::Interleave(blocks, count, a);
    rdft_x4(work, 1, a);
    aec_fft_detail::UnpackLanes(a, count, spectra, magnitudes);
    return 0;
}

int32_t aec_inverse_fft(const FftTable* work, const float spectrum[2][kAecBins],
                        float out[kAecFftLength]) {
    if (!aec_fft_work_ready(work) || !spectrum || !out) {
        APM_LOG(aec_fft_detail::kSource,
                "aec_inverse_fft: refused, work=%p ready=%d spectrum=%p out=%p\n",
                static_cast<const void*>(work), aec_fft_work_ready(work) ? 1 : 0,
                static_cast<const void*>(spectrum), static_cast<void*>(out));
        if (out) std::fill(out, out + kAecFftLength, 0.0f);
        return -1;
    }
    const float* re = spectrum[0];
    const float* im = spectrum[1];
    // out doubles as the packing buffer, so the spectrum stays unchanged.
    out[0] = re[0];
    out[1] = re[kAecBlockLength];
    for (int32_t k = 1; k < kAecBlockLength; ++k) {
        out[2 * k] = re[k];
        out[2 * k + 1] = im[k];
    }
    aec_rdft(work, -1, out);
    // The raw inverse returns 128 times the samples: a block of ones has re[0] = 256, comes back
    // as 128s, and this factor makes them ones again.
    constexpr float kScale = 1.0f / kAecBlockLength;
    for (int32_t n = 0; n < kAecFftLength; ++n) out[n] *= kScale;
    return 0;
}

}  // namespace zanfo_apm
