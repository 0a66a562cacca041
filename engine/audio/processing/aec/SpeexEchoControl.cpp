// speex_echo_ctl, aec_get_echo_blocks and speex_echo_get_residual of SpeexEchoState.h.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"

namespace zanfo_apm {

namespace speex_echo_control_detail {

constexpr const char* kSource = "mdf";
constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kW = kSpeexEchoWindow;

// |sum a b| / sqrt(sum a^2 * sum b^2), an energy of 0 counting as 1.
float Correlation(const float* a, const float* b, int32_t n) {
    float ab = 0.0f, aa = 0.0f, bb = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (aa == 0.0f) aa = 1.0f;
    if (bb == 0.0f) bb = 1.0f;
    return std::fabs(ab) / std::sqrt(aa * bb);
}

// Truncated toward zero; out-of-range values saturate and NaN gives INT32_MIN, never undefined.
int32_t TruncateToInt32(float v) {
    if (std::fabs(v) < 2147483520.0f) return static_cast<int32_t>(v);
    return v > 0.0f ? INT32_MAX : INT32_MIN;
}

// The step factor of the residual when the canceller has not adapted yet: 90 above a leak of
// 0.9, 80 above 0.8, ... 10 above 0.1, 0 otherwise.
float UnadaptedFactor(float leak) {
    for (int32_t tenth = 9; tenth >= 1; --tenth) {
        if (leak > 0.1f * static_cast<float>(tenth)) return 10.0f * static_cast<float>(tenth);
    }
    return 0.0f;
}

}  // namespace speex_echo_control_detail

int32_t speex_echo_ctl(SpeexEchoState* st, int32_t request, void* value) {
    using speex_echo_control_detail::kSource;
    using speex_echo_control_detail::TruncateToInt32;
    if (!st || !value) {
        APM_LOG(kSource, "speex_echo_ctl: request %d without state or value\n", request);
        return -1;
    }
    switch (request) {
        case kSpeexEchoGetFrameSize:
            *static_cast<int32_t*>(value) = st->frame_size;
            return 0;
        case kSpeexEchoSetSamplingRate: {
            const int32_t rate = *static_cast<const int32_t*>(value);
            if (rate < 8000 || rate > 48000) {
                APM_LOG(kSource, "speex_echo_ctl: sample rate %d refused\n", rate);
                return -1;
            }
            st->sampling_rate = rate;
            st->spec_average = static_cast<float>(st->frame_size) / static_cast<float>(rate);
            st->beta0 = 2.0f * static_cast<float>(st->frame_size) / static_cast<float>(rate);
            st->beta_max = static_cast<float>(st->frame_size) / (2.0f * static_cast<float>(rate));
            return 0;
        }
        case kSpeexEchoGetSamplingRate:
            *static_cast<int32_t*>(value) = st->sampling_rate;
            return 0;
        case kSpeexEchoGetImpulseResponseSize:
            *static_cast<int32_t*>(value) = st->frame_size * st->M;
            return 0;
        case kSpeexEchoGetImpulseResponse: {
            auto* response = static_cast<int32_t*>(value);
            for (int32_t j = 0; j < st->M; ++j) {
                spx_ifft(&st->fft, st->W + static_cast<int64_t>(j) * st->window_size, st->work);
                for (int32_t i = 0; i < st->frame_size; ++i) {
                    response[j * st->frame_size + i] = TruncateToInt32(32767.0f * st->work[i]);
                }
            }
            return 0;
        }
        case kSpeexEchoGetLeakEstimate:
            *static_cast<float*>(value) = st->leak_estimate;
            return 0;
        case kSpeexEchoGetResetFlag:
            *static_cast<int16_t*>(value) = static_cast<int16_t>(st->reset_flag);
            return 0;
        case kSpeexEchoGetAdapted:
            *static_cast<int16_t*>(value) = static_cast<int16_t>(st->adapted);
            return 0;
        case kSpeexEchoGetDelayIndex:
            *static_cast<int32_t*>(value) = st->delay_index;
            return 0;
        case kSpeexEchoGetResetCount:
            *static_cast<int32_t*>(value) = st->reset_count;
            return 0;
        case kSpeexEchoGetFarHistory:
            *static_cast<float**>(value) = st->x;
            return 0;
        case kSpeexEchoSetPartitions: {
            // The constraint rotates over M - 1 slots and the storage holds the capacity.
            const int32_t m = *static_cast<const int32_t*>(value);
            if (m < 2 || m > kSpeexEchoMaxPartitions) {
                APM_LOG(kSource, "speex_echo_ctl: partition count %d outside 2..%d, kept %d\n", m,
                        kSpeexEchoMaxPartitions, st->M);
                return -1;
            }
            st->M = m;
            return 0;
        }
        case kSpeexEchoSetBurstBudget:
            st->burst_budget = *static_cast<const int32_t*>(value);
            return 0;
        case kSpeexEchoGetBurstExpired:
            *static_cast<int32_t*>(value) = st->burst_expired;
            return 0;
        case kSpeexEchoSetNlpMode: {
            const int32_t mode = *static_cast<const int32_t*>(value);
            if (mode < 0 || mode > 6) {
                APM_LOG(kSource, "speex_echo_ctl: NLP mode %d outside 0..6\n", mode);
                return -1;
            }
            st->nlp_mode = mode;
            return 0;
        }
        case kSpeexEchoSetDeviceMode:
            st->device_mode = *static_cast<const int32_t*>(value);
            return 0;
        default:
            APM_LOG(kSource, "speex_echo_ctl: request %d is not one this canceller answers\n",
                    request);
            return -1;
    }
}

int32_t aec_get_echo_blocks(const SpeexEchoState* st, float* a, float* b) {
    if (!st) {
        APM_LOG(speex_echo_control_detail::kSource, "aec_get_echo_blocks: null state\n");
        return -1;
    }
    if (a) std::copy(st->echo_history, st->echo_history + 2 * kSpeexEchoFrame, a);
    if (b) std::copy(st->echo_rounded, st->echo_rounded + 2 * kSpeexEchoFrame, b);
    return 0;
}

int32_t speex_echo_get_residual(SpeexEchoState* st, float* residual) {
    using namespace speex_echo_control_detail;
    if (!st || !residual) {
        APM_LOG(kSource, "speex_echo_get_residual: null state or output\n");
        return -1;
    }
    const float leak = st->leak_estimate;
    // The preprocessor compares this spectrum with its spectrum of the output, so it is taken
    // in the output's de-emphasised domain: the rounded echo history once adapted, five times
    // the far history before. R is pre-emphasised: its spectrum lies up to 20 dB under the
    // output's echo at low frequencies, where speech echo is strongest.
    const bool adapted = st->adapted != 0;
    for (int32_t i = 0; i < kW; ++i) {
        st->work[i] = 1.5f * (adapted ? st->echo_rounded[i] : 5.0f * st->far_history[i]);
    }
    spx_fft(&st->fft, st->work, st->work);
    spx_fft_power(st->work, kW, residual);

    // The correlations stay in the pre-emphasised domain of the near block d', R standing for
    // the echo once adapted and five times the previous far block x before.
    float echo[kN];
    for (int32_t i = 0; i < kN; ++i) echo[i] = adapted ? st->echo_history[kN + i] : 5.0f * st->x[i];
    const float c1 = Correlation(echo, st->input, kN);
    const float c2 = Correlation(echo, st->out_history + kN, kN);
    st->estimator.cyd = c1;
    st->estimator.cyo = c2;

    float g;
    const float tau = c1 > 0.9f ? 0.1f : 0.25f;
    if (c1 < 0.5f && c2 < 0.15f) {
        g = 2.0f * leak;
    } else if (c1 <= 0.98f && c2 < tau) {
        float k1;
        if (c1 > 0.8f) {
            k1 = c2 < 0.1f ? 5.0f : (c2 < 0.15f ? 10.0f : 15.0f);
        } else {
            k1 = c2 < 0.1f ? 2.5f : (c2 < 0.15f ? 5.0f : 10.0f);
        }
        g = std::max(k1 * leak, st->spec_pey * leak / 16384.0f);
    } else {
        const float k2 = c2 < 0.4f ? 20.0f : (c2 < 0.5f ? 25.0f : 30.0f);
        g = std::max(k2 * leak, st->spec_pey / 16384.0f);
    }
    if (!adapted) g = std::max(g, UnadaptedFactor(leak) * leak);
    for (int32_t k = 0; k <= kN; ++k) residual[k] *= g;
    return 0;
}

}  // namespace zanfo_apm
