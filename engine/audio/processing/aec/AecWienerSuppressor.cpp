// The speex-assisted Wiener suppressor (nlpmode 4): per-bin gains from the speex canceller's echo
// estimate against the error spectrum, with a stronger rule while far bursts are held.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/AecSuppressors.h"

namespace zanfo_apm {

namespace aec_wiener_detail {

float Track(float old, float g) {
    // A falling gain is taken at once, a rising one is smoothed: from 0.2 towards 1 the first step
    // gives 0.84.
    return old < g ? 0.8f * g + 0.2f * old : g;
}

// How far the error magnitude s2 exceeds the echo magnitude s1, floored at 0 when echo dominates.
// With s2 = 300 and s1 = 100 it is about 2, which a constant of 30 turns into a gain of 2 / 32 =
// 0.06. The 0.01 avoids dividing by zero.
float ExcessRatio(float s2, float s1) {
    return std::max(0.0f, s2 / (s1 + 0.01f) - 1.0f);
}

}  // namespace aec_wiener_detail

void aec_suppress_wiener(AecCore* core, const AecSuppressorInput& in,
                         float out[][kAecBlockLength]) {
    using aec_wiener_detail::ExcessRatio;
    using aec_wiener_detail::Track;
    SpeexEchoState* speex = core->speex_echo.get();
    float spectrum[2][kAecBins];
    float magnitude[kAecBins];
    aec_windowed_fft(&core->work, in.near_ext, spectrum, magnitude);
    for (int32_t k = 0; k < kAecBins; ++k) {
        core->near_magnitude[k] = 0.6f * core->near_magnitude[k] + 0.4f * magnitude[k];
    }

    float R[kAecFftLength];
    aec_get_echo_blocks(speex, R, nullptr);
    int16_t adapted = 0;
    speex_echo_ctl(speex, kSpeexEchoGetAdapted, &adapted);
    float leak = 0.0f;
    speex_echo_ctl(speex, kSpeexEchoGetLeakEstimate, &leak);
    float* P = nullptr;
    speex_echo_ctl(speex, kSpeexEchoGetFarHistory, &P);

    float r_mean = 0.0f;
    float r_max = 0.0f;
    for (int32_t k = 0; k < kAecBlockLength; ++k) {
        r_mean += std::fabs(R[k]);
        r_max = std::max(r_max, std::fabs(R[k]));
    }
    core->echo_level_smoother =
        0.9f * core->echo_level_smoother + 0.1f * (r_mean / kAecBlockLength);

    // The loss is learned only while echo is loud and the suppressed output of the previous block
    // was quiet, since near-end speech would pass for poor cancellation. error_magnitude is also
    // still the previous block's value here.
    if (core->suppressed_level <= 499 && core->echo_level_smoother > 500.0f) {
        float sum = 0.0f;
        for (int32_t k = 0; k < 64; ++k) {
            const float q = std::min(
                std::max(core->error_magnitude[k] / (core->near_magnitude[k] + 0.001f), 0.1f),
                1.0f);
            float& Q = core->echo_loss[k];
            // Falls ten times faster than it rises.
            Q = q > Q ? 0.99f * Q + 0.01f * q : 0.9f * Q + 0.1f * q;
            sum += Q;
        }
        core->echo_loss_mean = sum / 64.0f;
    }
    // A leak of 0.05 gives 0.5; from 0.1 upwards the echo estimate is used at full size.
    const float gamma = std::min(1.0f, std::max(0.35f, 10.0f * leak));
    // Needs R before it is rescaled below. The call may also spend budget, so the next test sees
    // the reduced count: the block that uses the last unit reports a hold but takes the else
    // branch.
    const int32_t hold = aec_far_hold_detect(core, in.far, R);

    float beta;
    if ((adapted == 0 || hold == 1) && core->burst_budget > 0) {
        for (int32_t k = 0; k < kAecFftLength; ++k) {
            if (adapted) {
                R[k] = 0.9f * R[k] + 0.1f * P[k];
            } else {
                // Before the canceller has adapted its estimate may be too small, so the larger of
                // far signal and estimate stands in for the echo, sample by sample.
                R[k] = std::fabs(P[k]) < std::fabs(R[k]) ? R[k] : P[k];
            }
        }
        beta = 100.0f;
    } else {
        beta = 30.0f;
        for (int32_t k = 0; k < kAecFftLength; ++k) {
            R[k] = r_max > 32000.0f ? static_cast<float>(static_cast<double>(gamma) * R[k] +
                                                         0.5 * std::fabs(static_cast<double>(R[k])))
                                    : gamma * R[k];
        }
    }
    aec_windowed_fft(&core->work, R, spectrum, magnitude);
    for (int32_t k = 0; k < kAecBins; ++k) {
        float& s1 = core->echo_magnitude[k];
        if (adapted && hold == 0) {
            s1 = 0.6f * s1 + 0.4f * magnitude[k];
        } else {
            // During a hold or before adaptation the echo magnitude jumps up quickly and decays
            // slowly, which favours suppression.
            s1 = magnitude[k] > s1 ? 0.3f * s1 + 0.7f * magnitude[k]
                                   : 0.7f * s1 + 0.3f * magnitude[k];
        }
    }

    // The lower half already holds the previous linear block, shifted there at the end of
    // aec_synthesise_output.
    std::memcpy(core->error_buffer + kAecBlockLength, in.linear, sizeof(float) * kAecBlockLength);
    float E[2][kAecBins];
    aec_windowed_fft(&core->work, core->error_buffer, E, magnitude);
    float rho[kAecBins];
    for (int32_t k = 0; k < kAecBins; ++k) {
        const float s2 = core->error_magnitude[k] =
            0.6f * core->error_magnitude[k] + 0.4f * magnitude[k];
        const float s1 = core->echo_magnitude[k];
        // Not floored, so z can reach -1; beta is at least 30, which keeps the divisor below
        // positive.
        const float z = s2 / (s1 + 1e-6f) - 1.0f;
        rho[k] = s1 / (s2 + 1.0f);
        core->gain_b[k] = Track(core->gain_b[k], z / (beta + z));
    }

    // With mult 1 this gives n = 64 and h = 32, with mult 2 it gives 32 and 16.
    const int32_t n = kAecBins / (2 * core->mult);
    const int32_t h = n / 2;
    {
        float sum = 0.0f;
        for (int32_t k = 0; k < h; ++k) {
            // gain_b serves only this level measurement and never shapes the output. The power is
            // weighted by its fourth power, as if the squared gain had been applied to the
            // spectrum.
            const float g2 = core->gain_b[k] * core->gain_b[k];
            sum += (E[0][k] * E[0][k] + E[1][k] * E[1][k]) * g2 * g2;
        }
        const float l = std::sqrt(sum / static_cast<float>(h)) / 10.0f;
        const float L1 = core->suppressed_level;
        core->suppressed_level =
            aec_level_to_int16(l > L1 ? 0.95f * L1 + 0.05f * l : 0.9f * L1 + 0.1f * l);
    }
    for (int32_t k = 0; k < n; ++k) {
        const float z = ExcessRatio(core->error_magnitude[k], core->echo_magnitude[k]);
        core->gain_c[k] = Track(core->gain_c[k], z / (beta + z));
    }

    float G[kAecBins];
    // The milder rule needs both a loud suppressed output and a spent burst budget. For z = 100
    // this branch gives 0.5^2 = 0.25, the other at low bins (100 / 110)^2 = 0.83.
    if (core->suppressed_level < 1001 || core->burst_budget > 0) {
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float z = ExcessRatio(core->error_magnitude[k], core->echo_magnitude[k]);
            core->gain_d[k] = Track(core->gain_d[k], z / (z + 100.0f));
            G[k] = core->gain_d[k] * core->gain_d[k];
            // Low bins where echo is under 1 % of the error pass untouched, provided the output is
            // loud enough to suggest near-end speech.
            if (k < h && rho[k] < 0.01f && core->suppressed_level >= 401 && adapted) G[k] = 1.0f;
        }
        core->echo_state = 1000;
    } else {
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float z = ExcessRatio(core->error_magnitude[k], core->echo_magnitude[k]);
            const float g = k < n ? z / (z + 10.0f) : z / (z + 20.0f);
            core->gain_c[k] = Track(core->gain_c[k], g);
            G[k] = (k < n && adapted && rho[k] < 0.05f) ? 1.0f : core->gain_c[k] * core->gain_c[k];
        }
        core->echo_state = core->far_level_smoother > 500.0f ? 500 : 0;
    }
    // With a practically silent far end there is no echo to remove. Unity gains also make the
    // comfort noise zero, while the gain trackers above have still been updated.
    if (core->far_level_smoother < 2.0f) std::fill(G, G + kAecBins, 1.0f);
    // Must precede the synthesis, which uses G only to size the comfort noise and the high-band
    // gain and does not multiply E by it.
    aec_kernels().aec_suppress(G, E);
    aec_synthesise_output(core, E, G, out);
}

}  // namespace zanfo_apm
