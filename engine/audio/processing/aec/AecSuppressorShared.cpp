// What the suppressors share: the window and curves, overdrive, comfort noise, the far-burst hold
// and the output synthesis.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecSuppressorTables.h"
#include "engine/audio/processing/aec/AecSuppressors.h"

namespace zanfo_apm {

namespace aec_suppressor_shared_detail {

// Rounds in double before narrowing to float, so the tables hold the nearest float to a
// four-decimal value: weight[2] is 0.12662... and becomes 0.1266.
float Round4(double x) {
    return static_cast<float>(std::round(x * 10000.0) / 10000.0);
}

AecSuppressorTables Build() {
    AecSuppressorTables t{};
    for (int32_t k = 0; k < kAecBins; ++k) {
        // Only the rising half is stored, ending at 1 for k = 128; users read the falling half
        // backwards as w[128 - k].
        t.window[k] = static_cast<float>(std::sin(M_PI * k / 256.0));
        // Bin 0 is set apart because (k - 1) would put a negative number under the root and give
        // NaN. The curve runs from 0.1 at bin 1 to 0.4 at bin 128.
        t.weight[k] = k == 0 ? 0.0f : Round4(0.3 * std::sqrt((k - 1) / 127.0) + 0.1);
        t.overdrive[k] = Round4(std::sqrt(k / 128.0) + 1.0);
    }
    return t;
}

float Clamp16(float x) {
    return std::min(32767.0f, std::max(-32768.0f, x));
}

}  // namespace aec_suppressor_shared_detail

const AecSuppressorTables& aec_suppressor_tables() {
    static const AecSuppressorTables tables = aec_suppressor_shared_detail::Build();
    return tables;
}

void aec_overdrive(float h[kAecBins], float s, float fb, float fbh) {
    const AecSuppressorTables& t = aec_suppressor_tables();
    for (int32_t k = 0; k < kAecBins; ++k) {
        // The limit only decides whether a bin is pulled down; the target is fb in both halves.
        // With fb 0.2, bin 128 at gain 1 becomes 0.4 * 0.2 + 0.6 * 1 = 0.68.
        const float limit = k < 64 ? fb : fbh;
        if (h[k] > limit) h[k] = t.weight[k] * fb + (1.0f - t.weight[k]) * h[k];
    }
    for (int32_t k = 0; k < kAecBins; ++k) {
        // A negative base with a fractional exponent would give NaN, hence the floor at 0. For
        // gains below 1 a larger s suppresses more: 0.68 at bin 128 with s = 1 becomes 0.68^2 =
        // 0.46.
        h[k] = std::pow(std::max(h[k], 0.0f), t.overdrive[k] * s);
    }
}

void aec_comfort_noise(int32_t high_band, uint32_t* seed, float error[2][kAecBins],
                       float high_noise[2][kAecBins], const float noise_power[kAecBins],
                       const float gain[kAecBins]) {
    constexpr float kPi2 = 6.28318530717959f;
    float noise_re[kAecBins];
    float noise_im[kAecBins];
    noise_re[0] = 0.0f;
    noise_im[0] = 0.0f;
    for (int32_t k = 1; k < kAecBins; ++k) {
        *seed = static_cast<uint32_t>((static_cast<uint64_t>(*seed) * 69069u + 1u) & 0x7fffffffu);
        // The seed stays below 2^31, so the shift leaves 15 bits and the angle covers [0, 2 pi) in
        // 32768 steps. Each bin gets a unit vector of random phase.
        const float angle = kPi2 * static_cast<float>(*seed >> 16) / 32768.0f;
        noise_re[k] = std::cos(angle);
        noise_im[k] = -std::sin(angle);
    }
    float remaining[kAecBins];
    for (int32_t k = 0; k < kAecBins; ++k) {
        // This is the amplitude share the gain took away: a gain of 0.6 leaves room for 0.8 of the
        // noise amplitude, a gain of 1 for none. The floor covers gains above 1.
        remaining[k] = std::sqrt(std::max(1.0f - gain[k] * gain[k], 0.0f));
    }
    for (int32_t k = 1; k < kAecBins; ++k) {
        const float amplitude = remaining[k] * std::sqrt(std::max(noise_power[k], 0.0f));
        error[0][k] += amplitude * noise_re[k];
        error[1][k] += amplitude * noise_im[k];
    }
    // Cleared before the early return, so a caller with a single band still gets a defined
    // spectrum.
    std::memset(high_noise, 0, sizeof(float) * 2 * kAecBins);
    if (!high_band) return;
    float p = 0.0f;
    float s = 0.0f;
    for (int32_t k = 64; k < kAecBins; ++k) {
        p += std::sqrt(std::max(noise_power[k], 0.0f));
        s += remaining[k];
    }
    // Bins 64..128 are 65 values. The high band gets one flat amplitude from these two means and
    // reuses the low band's phases.
    p /= 65.0f;
    s /= 65.0f;
    for (int32_t k = 1; k < kAecBins; ++k) {
        high_noise[0][k] = p * s * noise_re[k];
        high_noise[1][k] = p * s * noise_im[k];
    }
    // The last bin of a real signal's spectrum has no imaginary part.
    high_noise[1][kAecBins - 1] = 0.0f;
}

int32_t aec_far_hold_level(AecCore* core, float level) {
    float& m0 = core->far_level_smoother;
    // Fast rise, slow fall: one block at 1000 lifts a zero smoother to 900, and six silent blocks
    // are then needed to bring it under 500.
    m0 = level > m0 ? 0.1f * m0 + 0.9f * level : 0.9f * m0 + 0.1f * level;
    // Every block above the threshold restarts the hold and spends one unit of budget. Once the
    // budget is gone no new hold starts, but a running one still counts down below.
    if (m0 > 500.0f && core->burst_budget > 0) {
        core->hold_counter = 125 / core->mult;
        --core->burst_budget;
        if (core->burst_budget == 0) core->budget_expired = 1;
    }
    if (core->hold_counter >= 1) {
        --core->hold_counter;
        return 1;
    }
    return 0;
}

int32_t aec_far_hold_detect(AecCore* core, const float* x, const float* y) {
    float sum = 0.0f;
    for (int32_t k = 0; k < kAecBlockLength; ++k) {
        sum += std::max(std::fabs(x[k]), std::fabs(y[k]));
    }
    return aec_far_hold_level(core, sum * (1.0f / kAecBlockLength));
}

int16_t aec_level_to_int16(float level) {
    // NaN is the one value unequal to itself. Without this test the clamp would turn it into
    // -32768.
    if (!(level == level)) return 0;
    return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, level)));
}

int aec_cmp_float(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a);
    const float y = *static_cast<const float*>(b);
    // Comparing instead of subtracting keeps differences smaller than 1 from being truncated to
    // "equal".
    return (x > y) - (x < y);
}

void aec_windowed_fft(const FftTable* work, const float* x, float spectrum[2][kAecBins],
                      float magnitude[kAecBins]) {
    const float* w = aec_suppressor_tables().window;
    float block[kAecFftLength];
    for (int32_t k = 0; k < kAecBlockLength; ++k) {
        block[k] = x[k] * w[k];
        // Since w[k]^2 + w[128 - k]^2 = 1, applying this window here and again in
        // aec_synthesise_output lets overlapping halves add up to the original signal at unity
        // gain.
        block[kAecBlockLength + k] = x[kAecBlockLength + k] * w[kAecBlockLength - k];
    }
    aec_fft(work, block, spectrum, magnitude);
}

void aec_windowed_fft_lanes(const FftTable* work, int32_t count, const float* const x[],
                            float spectra[][2][kAecBins], float magnitudes[][kAecBins]) {
    constexpr int32_t kLanes = 4;
    const float* w = aec_suppressor_tables().window;
    float blocks[kLanes][kAecFftLength];
    const float* pointers[kLanes] = {};
    const int32_t used = std::clamp(count, 0, kLanes);
    for (int32_t t = 0; t < used; ++t) {
        // A missing block ends the filling, so its pointer and those of later lanes stay null.
        if (!x || !x[t]) break;
        for (int32_t k = 0; k < kAecBlockLength; ++k) {
            blocks[t][k] = x[t][k] * w[k];
            blocks[t][kAecBlockLength + k] = x[t][kAecBlockLength + k] * w[kAecBlockLength - k];
        }
        pointers[t] = blocks[t];
    }
    aec_fft_lanes(work, count, pointers, spectra, magnitudes);
}

void aec_synthesise_output(AecCore* core, float error[2][kAecBins], const float gain[kAecBins],
                           float out[][kAecBlockLength]) {
    using aec_suppressor_shared_detail::Clamp16;
    const float* w = aec_suppressor_tables().window;
    const int32_t bands = static_cast<int32_t>(core->num_bands);
    float high_noise[2][kAecBins];
    aec_comfort_noise(bands >= 2, &core->seed, error, high_noise, aec_core_noise_power(core), gain);
    float t[kAecFftLength];
    aec_inverse_fft(&core->work, error, t);
    for (int32_t k = 0; k < kAecBlockLength; ++k) {
        // The first half of this transform is added to the second half of the previous one, which
        // was saved unwindowed and gets its falling window here.
        out[0][k] = Clamp16(t[k] * w[k] + core->overlap[k] * w[kAecBlockLength - k]);
    }
    // Must follow the loop above, which still needs the previous block's tail.
    std::memcpy(core->overlap, t + kAecBlockLength, sizeof(core->overlap));
    float g = 0.0f;
    for (int32_t k = 64; k < 128; ++k) g += gain[k];
    g /= 64.0f;
    core->low_band_gain_mean = g;
    if (bands >= 2) {
        float u[kAecFftLength];
        aec_inverse_fft(&core->work, high_noise, u);
        for (int32_t b = 1; b < bands; ++b) {
            for (int32_t k = 0; k < kAecBlockLength; ++k) {
                // The previous near block is used because overlap-add delays the low band by one
                // block; the current one would put the bands out of step.
                float v = core->previous_near[b][k] * g;
                if (b == 1) v += 0.4f * u[k];
                out[b][k] = Clamp16(v);
            }
        }
    }
    // Moves this block's linear output into the older half, leaving the upper half for the next
    // call to fill. It must come after the suppressor has transformed the buffer.
    std::memcpy(core->error_buffer, core->error_buffer + kAecBlockLength,
                sizeof(float) * kAecBlockLength);
}

}  // namespace zanfo_apm
