#include "engine/audio/processing/aec/AecFft.h"

#include <algorithm>
#include <cmath>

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
    re[kAecBlockLength] = a[stride];
    im[kAecBlockLength] = 0.0f;
    for (int32_t k = 1; k < kAecBlockLength; ++k) {
        re[k] = a[2 * k * stride];
        im[k] = a[(2 * k + 1) * stride];
    }
    if (magnitude) {
        magnitude[0] = std::fabs(re[0]) + 1.0f;
        magnitude[kAecBlockLength] = std::fabs(re[kAecBlockLength]) + 1.0f;
        for (int32_t k = 1; k < kAecBlockLength; ++k)
            magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) + 1.0f;
    }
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
    constexpr int32_t kLanes = 4;
    bool blocks_given = blocks != nullptr && count >= 1 && count <= kLanes;
    for (int32_t t = 0; blocks_given && t < count; ++t) blocks_given = blocks[t] != nullptr;
    if (!aec_fft_work_ready(work) || !blocks_given || !spectra) {
        APM_LOG(aec_fft_detail::kSource,
                "aec_fft_lanes: refused, work=%p ready=%d count=%d blocks=%p spectra=%p\n",
                static_cast<const void*>(work), aec_fft_work_ready(work) ? 1 : 0, count,
                static_cast<const void*>(blocks), static_cast<void*>(spectra));
        for (int32_t t = 0; spectra && t < std::clamp(count, 0, kLanes); ++t) {
            aec_fft_detail::ClearSpectrum(spectra[t]);
            if (magnitudes) std::fill(magnitudes[t], magnitudes[t] + kAecBins, 0.0f);
        }
        return -1;
    }
    float a[kAecFftLength * kLanes];
    for (int32_t j = 0; j < kAecFftLength; ++j) {
        for (int32_t t = 0; t < kLanes; ++t) a[j * kLanes + t] = t < count ? blocks[t][j] : 0.0f;
    }
    rdft_x4(work, 1, a);
    for (int32_t t = 0; t < count; ++t)
        aec_fft_detail::Unpack(a + t, kLanes, spectra[t], magnitudes ? magnitudes[t] : nullptr);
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
    out[0] = re[0];
    out[1] = re[kAecBlockLength];
    for (int32_t k = 1; k < kAecBlockLength; ++k) {
        out[2 * k] = re[k];
        out[2 * k + 1] = im[k];
    }
    aec_rdft(work, -1, out);
    constexpr float kScale = 1.0f / kAecBlockLength;
    for (int32_t n = 0; n < kAecFftLength; ++n) out[n] *= kScale;
    return 0;
}

}  // namespace zanfo_apm
