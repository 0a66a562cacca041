/*
 * Wraps the real transforms of kissfft so that n samples and their spectrum both fit in n floats,
 * and adds the power spectrum and window that go with them. spx_fft_init must succeed before
 * either transform, and spx_fft_destroy ends the use. Both directions share the bins buffer in the
 * record, so one record serves one call at a time.
 */
#include "engine/audio/processing/aec/SpeexFft.h"

#include <cmath>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace speex_fft_detail {

constexpr const char* kSource = "speex_fft";

bool Usable(const SpeexFft* fft, const float* in, const float* out, const char* name) {
    if (fft && fft->n > 0 && in && out) return true;
    APM_LOG(kSource, "%s: no prepared transform or no buffer\n", name);
    return false;
}

}  // namespace speex_fft_detail

int32_t spx_fft_init(SpeexFft* fft, int32_t n) {
    if (!fft) {
        APM_LOG(speex_fft_detail::kSource, "spx_fft_init: null record\n");
        return -1;
    }
    // The old fields are not read, so raw storage is accepted, but a prepared record must be
    // destroyed before it is initialised again. A refused size leaves it empty.
    fft->n = 0;
    fft->forward = nullptr;
    fft->inverse = nullptr;
    if (n < 4 || n > kSpeexFftMaxSize || n % 2 != 0) {
        APM_LOG(speex_fft_detail::kSource, "spx_fft_init: size %d refused\n", n);
        return -1;
    }
    fft->forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    fft->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (!fft->forward || !fft->inverse) {
        APM_LOG(speex_fft_detail::kSource, "spx_fft_init: no memory for size %d\n", n);
        spx_fft_destroy(fft);
        return -1;
    }
    // Set last, since n > 0 is what marks the record as prepared for Usable.
    fft->n = n;
    return 0;
}

void spx_fft_destroy(SpeexFft* fft) {
    if (!fft) return;
    kiss_fftr_free(fft->forward);
    kiss_fftr_free(fft->inverse);
    fft->forward = nullptr;
    fft->inverse = nullptr;
    fft->n = 0;
}

void spx_fft(SpeexFft* fft, const float* in, float* out) {
    if (!speex_fft_detail::Usable(fft, in, out, "spx_fft")) return;
    const int32_t n = fft->n;
    // The result goes to bins first, so in and out may be the same buffer.
    kiss_fftr(fft->forward, in, fft->bins);
    // kissfft scales neither direction; dividing by n here lets spx_ifft restore the samples
    // without a factor.
    const float scale = 1.0f / static_cast<float>(n);
    out[0] = fft->bins[0].r * scale;
    for (int32_t k = 1; k < n / 2; ++k) {
        out[2 * k - 1] = fft->bins[k].r * scale;
        out[2 * k] = fft->bins[k].i * scale;
    }
    out[n - 1] = fft->bins[n / 2].r * scale;
}

void spx_ifft(SpeexFft* fft, const float* in, float* out) {
    if (!speex_fft_detail::Usable(fft, in, out, "spx_ifft")) return;
    const int32_t n = fft->n;
    // Bins 0 and n / 2 of a real signal have no imaginary part, which is why the packed form omits
    // them. For n = 4 it is r0, r1, i1, r2.
    fft->bins[0] = {in[0], 0.0f};
    for (int32_t k = 1; k < n / 2; ++k) fft->bins[k] = {in[2 * k - 1], in[2 * k]};
    fft->bins[n / 2] = {in[n - 1], 0.0f};
    kiss_fftri(fft->inverse, fft->bins, out);
}

void spx_fft_power(const float* packed, int32_t n, float* power) {
    // Writes n / 2 + 1 values: 129 for n = 256.
    power[0] = packed[0] * packed[0];
    for (int32_t k = 1; k < n / 2; ++k) {
        power[k] = packed[2 * k - 1] * packed[2 * k - 1] + packed[2 * k] * packed[2 * k];
    }
    power[n / 2] = packed[n - 1] * packed[n - 1];
}

void spx_window(float* w, int32_t len) {
    constexpr float kPi = 3.14159265358979f;
    // x runs from 0 to 4 and each quarter is folded onto 0..1. Squares half a window apart add up
    // to 1. For len = 256, w is 0 at index 0, about 0.707 at 64 and 192, and 1 at 128.
    for (int32_t i = 0; i < len; ++i) {
        float x = 4.0f * static_cast<float>(i) / static_cast<float>(len);
        bool flip = false;
        if (x < 1.0f) {
        } else if (x < 2.0f) {
            x = 2.0f - x;
            flip = true;
        } else if (x < 3.0f) {
            x = x - 2.0f;
            flip = true;
        } else {
            x = 4.0f - x;
        }
        // With this factor c * c is 0.5 at x = 1, so the plain and flipped quarters meet without a
        // step.
        x *= 1.271903f;
        const float c = 0.5f - 0.5f * std::cos(0.5f * kPi * x);
        float t = c * c;
        if (flip) t = 1.0f - t;
        w[i] = std::sqrt(t);
    }
}

}  // namespace zanfo_apm
