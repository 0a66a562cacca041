#include "engine/audio/processing/aec/SkewResampler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace skew_resampler_detail {

constexpr const char* kSource = "skew_resampler";

// The least-squares slope of the cumulative raw skew over the kept calls, dropping values outside
// the outer limit and, of the rest, those more than five mean deviations from their mean (values
// within the inner limit are always kept). Sums in double: the index sums alone pass 2^24.
int32_t EstimateSkew(const int32_t* raw, int32_t count, int32_t device_rate, float* estimate) {
    const auto outer = static_cast<int32_t>(0.04f * static_cast<float>(device_rate));
    const auto inner = static_cast<int32_t>(0.0025f * static_cast<float>(device_rate));
    *estimate = 0.0f;

    int32_t within = 0;
    double mean = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (raw[i] > -outer && raw[i] < outer) {
            ++within;
            mean += raw[i];
        }
    }
    if (within == 0) return -1;
    mean /= within;
    double deviation = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (raw[i] > -outer && raw[i] < outer) deviation += std::fabs(raw[i] - mean);
    }
    deviation /= within;
    const auto upper = static_cast<int32_t>(mean + 5.0 * deviation + 1.0);
    const auto lower = static_cast<int32_t>(mean - 5.0 * deviation - 1.0);

    int32_t kept = 0;
    double cumulative = 0.0;
    double x = 0.0;
    double x2 = 0.0;
    double y = 0.0;
    double xy = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = raw[i];
        if ((r > -inner && r < inner) || (r > lower && r < upper)) {
            ++kept;
            const double j = kept;
            cumulative += r;
            x += j;
            x2 += j * j;
            y += cumulative;
            xy += j * cumulative;
        }
    }
    if (kept == 0) return -1;
    const double x_mean = x / kept;
    const double denom = x2 - x_mean * x;
    *estimate = denom != 0.0 ? static_cast<float>((xy - x_mean * y) / denom) : 0.0f;
    return 0;
}

}  // namespace skew_resampler_detail

SkewResampler* SkewResampler_Create() {
    return new (std::nothrow) SkewResampler{};
}

int32_t SkewResampler_Init(SkewResampler* rec, int32_t device_rate) {
    if (rec == nullptr) {
        APM_LOG(skew_resampler_detail::kSource, "SkewResampler_Init: null record\n");
        return -1;
    }
    std::memset(rec->buffer, 0, sizeof(rec->buffer));
    rec->position = 0.0f;
    rec->device_rate = device_rate;
    std::memset(rec->raw_skew, 0, sizeof(rec->raw_skew));
    rec->skew_index = 0;
    rec->skew_estimate = 0.0f;
    return 0;
}

void SkewResampler_Free(SkewResampler* rec) {
    delete rec;
}

int32_t SkewResampler_Resample(SkewResampler* rec, const float* in, size_t n, float skew,
                               float* out, size_t* n_out) {
    if (rec == nullptr || in == nullptr || out == nullptr || n_out == nullptr) {
        APM_LOG(skew_resampler_detail::kSource,
                "SkewResampler_Resample: refused, rec=%p in=%p out=%p n_out=%p\n",
                static_cast<void*>(rec), static_cast<const void*>(in), static_cast<void*>(out),
                static_cast<void*>(n_out));
        return -1;
    }
    if (n > kSkewResamplerMaxFrame) {
        APM_LOG(skew_resampler_detail::kSource,
                "SkewResampler_Resample: frame of %zu samples over the limit of %zu, refused\n", n,
                kSkewResamplerMaxFrame);
        return -1;
    }
    // A step of 1 + skew at or below 0 would never reach the frame's end; NaN fails both tests.
    if (!(skew >= kSkewResamplerMinSkew && skew <= kSkewResamplerMaxSkew)) {
        APM_LOG(skew_resampler_detail::kSource,
                "SkewResampler_Resample: skew %g outside %g..%g, refused\n",
                static_cast<double>(skew), static_cast<double>(kSkewResamplerMinSkew),
                static_cast<double>(kSkewResamplerMaxSkew));
        return -1;
    }

    float* const y = rec->buffer + kSkewResamplerHistory;
    if (n > 0) std::memcpy(y + 1, in, n * sizeof(float));

    const float be = 1.0f + skew;
    size_t m = 0;
    for (;; ++m) {
        const float t = be * static_cast<float>(m) + rec->position;
        const auto k = static_cast<size_t>(t);  // t >= 0: the carried position is never negative
        if (k >= n) break;
        out[m] = y[k] + (t - static_cast<float>(k)) * (y[k + 1] - y[k]);
    }
    *n_out = m;
    // The loop's own sum, so the position cannot fall below 0: adding be * m - n instead can leave
    // it a few millionths below, and the next frame's first sample would extrapolate.
    rec->position = (be * static_cast<float>(m) + rec->position) - static_cast<float>(n);

    std::memmove(rec->buffer, rec->buffer + n, (kSkewResamplerBufferSize - n) * sizeof(float));
    return 0;
}

int32_t SkewResampler_GetSkew(SkewResampler* rec, int32_t raw, float* estimate) {
    if (rec == nullptr || estimate == nullptr) {
        APM_LOG(skew_resampler_detail::kSource,
                "SkewResampler_GetSkew: refused, rec=%p estimate=%p\n", static_cast<void*>(rec),
                static_cast<void*>(estimate));
        return -1;
    }
    if (rec->skew_index < kSkewResamplerRawCount) {
        rec->raw_skew[rec->skew_index] = raw;
        ++rec->skew_index;
        return 0;
    }
    if (rec->skew_index == kSkewResamplerRawCount) {
        const int32_t result = skew_resampler_detail::EstimateSkew(
            rec->raw_skew, kSkewResamplerRawCount, rec->device_rate, &rec->skew_estimate);
        *estimate = rec->skew_estimate;
        rec->skew_index = kSkewResamplerRawCount + 1;
        return result;
    }
    *estimate = rec->skew_estimate;
    return 0;
}

}  // namespace zanfo_apm
