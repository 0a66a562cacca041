#include "engine/audio/effects/PackedRealFft.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace packed_fft_detail {

constexpr const char* kSource = "packed_fft";

}  // namespace packed_fft_detail

using packed_fft_detail::kSource;

rfft_context* rfft_create(int n) {
    if (n < 4 || n % 2 != 0) {
        AEM_LOG(kSource, "rfft_create: size %d refused\n", n);
        return nullptr;
    }
    auto fft = std::make_unique<rfft_context>();
    fft->size = n;
    fft->forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    fft->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (!fft->forward || !fft->inverse) {
        AEM_LOG(kSource, "rfft_create: no memory for size %d\n", n);
        return nullptr;
    }
    fft->bins.assign(static_cast<size_t>(n / 2 + 1), kiss_fft_cpx{0.0f, 0.0f});
    return fft.release();
}

rfft_context::~rfft_context() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

void rfft_free(rfft_context* fft) {
    std::unique_ptr<rfft_context> owned(fft);
}

namespace packed_fft_detail {

int Forward(rfft_context* fft, const float* in, float* out, float scale, const char* name) {
    if (!fft || !in || !out) {
        AEM_LOG(kSource, "%s: bad arguments fft=%p in=%p out=%p\n", name, static_cast<void*>(fft),
                static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    const int n = fft->size;
    kiss_fft_cpx* bins = fft->bins.data();
    kiss_fftr(fft->forward, in, bins);
    out[0] = bins[0].r * scale;
    for (int k = 1; k < n / 2; ++k) {
        out[2 * k - 1] = bins[k].r * scale;
        out[2 * k] = bins[k].i * scale;
    }
    out[n - 1] = bins[n / 2].r * scale;
    return 0;
}

}  // namespace packed_fft_detail

int rfft_forward(rfft_context* fft, const float* in, float* out) {
    return packed_fft_detail::Forward(fft, in, out, 1.0f, "rfft_forward");
}

int rfft_forward_scaled(rfft_context* fft, const float* in, float* out) {
    const float scale = fft && fft->size > 0 ? 1.0f / static_cast<float>(fft->size) : 1.0f;
    return packed_fft_detail::Forward(fft, in, out, scale, "rfft_forward_scaled");
}

int rfft_inverse(rfft_context* fft, const float* in, float* out) {
    if (!fft || !in || !out) {
        AEM_LOG(kSource, "rfft_inverse: bad arguments fft=%p in=%p out=%p\n",
                static_cast<void*>(fft), static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    const int n = fft->size;
    kiss_fft_cpx* bins = fft->bins.data();
    bins[0] = {in[0], 0.0f};
    for (int k = 1; k < n / 2; ++k) bins[k] = {in[2 * k - 1], in[2 * k]};
    bins[n / 2] = {in[n - 1], 0.0f};
    kiss_fftri(fft->inverse, bins, out);
    return 0;
}

void power_complementary_window(float* w, int n) {
    if (!w || n < 4 || n % 2 != 0) {
        AEM_LOG(kSource, "power_complementary_window: bad arguments w=%p n=%d\n",
                static_cast<void*>(w), n);
        return;
    }
    constexpr float kHalfPi = 1.57079632679f;
    for (int i = 0; i < n; ++i) {
        const float t = 4.0f * static_cast<float>(i) / static_cast<float>(n);
        float u;
        if (t < 1.0f) {
            u = t;
        } else if (t < 2.0f) {
            u = 2.0f - t;
        } else if (t < 3.0f) {
            u = t - 2.0f;
        } else {
            u = 4.0f - t;
        }
        const float v = 0.5f - 0.5f * std::cos(1.271903f * kHalfPi * u);
        w[i] = (t < 1.0f || t >= 3.0f) ? v : std::sqrt(1.0f - v * v);
    }
}

}  // namespace zanfo_aem
