// The coherence suppressor (nlpmode 1 and 2): gains from the coherence of near with error (cde)
// and of far with near (cxd) over a preferred band, three overdrives that follow the deepest
// suppression seen, and a choice between a mild and a strong gain curve by the output level.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/AecSuppressorTables.h"
#include "engine/audio/processing/aec/AecSuppressors.h"

namespace zanfo_apm {

namespace aec_coherence_detail {

// The sorted values of h[begin..end) at floor(fraction * (count - 1)) for fraction `high` and,
// when low_value is given, for `low` (low <= high): the values a full sort would put there, found
// by selection, the higher one among the values the first selection left above the lower.
void Quantiles(const float* h, int32_t begin, int32_t end, float high, float low, float* high_value,
               float* low_value) {
    // The selection reorders its data, so it works on a copy and leaves the gains of h in bin
    // order. At 16 kHz the preferred band has 56 values: fraction 0.75 gives floor(41.25) = 41 and
    // 0.5 gives floor(27.5) = 27.
    float sorted[kAecBins];
    const int32_t count = end - begin;
    std::memcpy(sorted, h + begin, sizeof(float) * count);
    const auto index = [count](float fraction) {
        return static_cast<int32_t>(std::floor(fraction * static_cast<float>(count - 1)));
    };
    const int32_t high_at = index(high);
    // NaN after every number keeps the order strict and weak for the selection.
    const auto before = [](float x, float y) { return x < y || (x == x && y != y); };
    int32_t from = 0;
    if (low_value) {
        const int32_t low_at = std::min(index(low), high_at);
        std::nth_element(sorted, sorted + low_at, sorted + count, before);
        *low_value = sorted[low_at];
        from = low_at;
    }
    // The first selection left nothing smaller to the right of low_at, so starting there still
    // finds the right value. Without low_value the search covers the whole range.
    std::nth_element(sorted + from, sorted + high_at, sorted + count, before);
    *high_value = sorted[high_at];
}

// sqrt(mean over k < m of |spectrum[k] * gain[k]|^2) / 10.
float BandLevel(const float spectrum[2][kAecBins], const float* gain, int32_t m) {
    float sum = 0.0f;
    for (int32_t k = 0; k < m; ++k) {
        // A null gain means unit gain, for a spectrum that has already been suppressed.
        const float g = gain ? gain[k] : 1.0f;
        const float re = spectrum[0][k] * g;
        const float im = spectrum[1][k] * g;
        sum += re * re + im * im;
    }
    return std::sqrt(sum / static_cast<float>(m)) / 10.0f;
}

// One step moves the level 5 % of the way to the new value, so a single loud block hardly changes
// the choice of curve.
int16_t Smooth(int16_t level, float value) {
    return aec_level_to_int16(0.95f * static_cast<float>(level) + 0.05f * value);
}

}  // namespace aec_coherence_detail

void aec_suppress_coherence(AecCore* core, const AecSuppressorInput& in,
                            float out[][kAecBlockLength]) {
    using namespace aec_coherence_detail;
    // mult is 1 at 8 kHz and 2 at the higher rates, whose lowest band runs at 16 kHz. Bin limits
    // and per-block steps are divided by it so that they stand for the same frequency and time at
    // either rate.
    const AecKernels& kernels = aec_kernels();
    const int32_t mult = core->mult;
    const int32_t ext = core->extended_filter ? 1 : 0;

    float R[kAecFftLength];
    aec_get_echo_blocks(core->speex_echo.get(), R, nullptr);
    int16_t adapted = 0;
    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetAdapted, &adapted);
    // The echo, near, error and far blocks go through one four-lane transform.
    std::memcpy(core->error_buffer + kAecBlockLength, in.linear, sizeof(float) * kAecBlockLength);
    enum Lane { kEcho = 0, kNear = 1, kError = 2, kFar = 3 };
    const float* blocks[4] = {R, in.near_ext, core->error_buffer, in.far};
    float spectra[4][2][kAecBins];
    float magnitudes[4][kAecBins];
    aec_windowed_fft_lanes(&core->work, 4, blocks, spectra, magnitudes);
    for (int32_t k = 0; k < kAecBins; ++k) {
        float& s1 = core->echo_magnitude[k];
        const float m = magnitudes[kEcho][k];
        if (adapted) {
            s1 = 0.6f * s1 + 0.4f * m;
        } else {
            // Until the echo filter has adapted, its magnitude rises fast and falls slowly: from
            // 100, a new 200 gives 190 while a new 0 gives 95. The echo is thus overestimated
            // rather than missed.
            s1 = m > s1 ? 0.1f * s1 + 0.9f * m : 0.95f * s1 + 0.05f * m;
        }
    }

    float(&D)[2][kAecBins] = spectra[kNear];
    float(&E)[2][kAecBins] = spectra[kError];
    float rho[kAecBins];
    for (int32_t k = 0; k < kAecBins; ++k) {
        core->error_magnitude[k] = 0.6f * core->error_magnitude[k] + 0.4f * magnitudes[kError][k];
        // The added 1 keeps the ratio finite when the error is silent. rho is used at the end to
        // let bins with hardly any echo through.
        rho[k] = core->echo_magnitude[k] / (core->error_magnitude[k] + 1.0f);
    }

    float(&X)[2][kAecBins] = spectra[kFar];
    // Slot 0 must take the current far spectrum before X may be overwritten with an older one
    // below.
    std::memcpy(core->windowed_far[0], X, sizeof(X));
    // The measurement runs every 10 blocks at 8 kHz and every 20 at 16 kHz, which is 160 ms in
    // both cases. With enable_speex set it is left out and the index keeps its last value.
    if (++core->delay_estimate_counter >= 10 * mult) {
        core->delay_estimate_counter = 0;
        if (!core->enable_speex) {
            core->partition_delay_index =
                kernels.aec_partition_delay(core->num_partitions, core->filter_spectra);
        }
    }
    // Before the first measurement the index names no slot: the current far spectrum serves.
    const int32_t index = core->partition_delay_index;
    if (index >= 0 && index < kAecMaxPartitions) {
        std::memcpy(X, core->windowed_far[index], sizeof(X));
    }

    kernels.aec_update_coherence_spectra(mult, ext, E, D, X, &core->coherence,
                                         &core->divergence_state, &core->extreme_divergence);
    float cde[kAecBins];
    float cxd[kAecBins];
    kernels.aec_compute_coherence(&core->coherence, cde, cxd);
    // On divergence the near spectrum replaces the error, so the gains are applied to the
    // unfiltered microphone signal. This has to follow the coherence update, which needs the real
    // error.
    if (core->divergence_state) std::memcpy(E, D, sizeof(E));

    // The preferred band is bins 16 to 127 at 8 kHz and 8 to 63 at 16 kHz, from 500 Hz to just
    // under 4 kHz in both cases.
    const int32_t a = 16 / mult;
    const int32_t s = 112 / mult;
    float d_avg = 0.0f;
    float x_avg = 0.0f;
    for (int32_t k = a; k < a + s; ++k) {
        d_avg += cde[k];
        x_avg += cxd[k];
    }
    d_avg /= static_cast<float>(s);
    // x_avg is turned round: near 1 means that far and near have little in common, near 0 that the
    // microphone mostly carries the far end.
    x_avg = 1.0f - x_avg / static_cast<float>(s);
    if (x_avg < 0.75f && x_avg < core->far_coherence_min) core->far_coherence_min = x_avg;
    // Between the two sets of limits the state is kept, which stops it from flickering: d_avg 0.96
    // with x_avg 0.85 changes nothing.
    if (d_avg > 0.98f && x_avg > 0.9f) {
        core->near_state = 1;
    } else if (d_avg < 0.95f || x_avg < 0.8f) {
        core->near_state = 0;
    }

    const int32_t mode = core->nlpmode;
    const float third_floor = ext ? 6.0f : 2.0f;
    float H[kAecBins];
    float fb = 0.0f, fb_low = 0.0f, fbh = 0.0f;
    // The exact comparison works because the minimum is set to 1 and its upward drift is capped at
    // 1. It holds when no far coherence has been seen, or when the last one has faded: from 0.7 at
    // 16 kHz that takes about 1000 blocks.
    if (core->far_coherence_min == 1.0f) {
        core->echo_state = 0;
        core->overdrive_target[0] = kAecMinOverdrive[ext][mode];
        core->overdrive_target[1] = kAecMinOverdrive[ext][0];
        core->overdrive_target[2] = third_floor;
        if (core->near_state == 1) {
            std::memcpy(H, cde, sizeof(H));
            fb = fb_low = d_avg;
        } else {
            for (int32_t k = 0; k < kAecBins; ++k) H[k] = 1.0f - cxd[k];
            fb = fb_low = x_avg;
        }
    } else if (core->near_state == 1) {
        core->echo_state = 0;
        for (int32_t k = 0; k < kAecBins; ++k) {
            // While near speech dominates, the far coherence may lower a gain only above 0.5: with
            // cde 0.9, a cxd of 0.4 leaves 0.9 but 0.6 gives 0.4.
            H[k] = cxd[k] > 0.5f ? std::min(cde[k], 1.0f - cxd[k]) : cde[k];
        }
        fb = fb_low = d_avg;
    } else {
        core->echo_state = 1;
        for (int32_t k = 0; k < kAecBins; ++k) H[k] = std::min(cde[k], 1.0f - cxd[k]);
        // fb is the upper quartile and fb_low the median of the preferred band. fbh describes the
        // bins above it; at 8 kHz only bin 128 is left there. The other branches leave fbh at 0.
        Quantiles(H, a, a + s, 0.75f, 0.5f, &fb, &fb_low);
        // At 8 kHz the upper band would run past the last bin: it ends at bin 128.
        Quantiles(H, a + s, std::min(a + 2 * s, kAecBins), 0.75f, 0.75f, &fbh, nullptr);
    }

    // A new minimum restarts the count below, so the targets are worked out one block after the
    // minimum has stopped falling.
    if (fb_low < 0.6f && fb_low < core->local_feedback_min) {
        core->feedback_min = fb_low;
        core->new_min_flag = 1;
        core->min_counter = 0;
        core->local_feedback_min = fb_low;
    }
    core->local_feedback_min = std::min(core->local_feedback_min + 0.0008f / mult, 1.0f);
    core->far_coherence_min = std::min(core->far_coherence_min + 0.0006f / mult, 1.0f);
    if (core->new_min_flag == 1 && ++core->min_counter == 2) {
        core->new_min_flag = 0;
        core->min_counter = 0;
        // The minimum is below 0.6, so the logarithm is negative and cannot be zero, and the small
        // constant covers a minimum of 0. For 0.1, l is about -2.3 and the second target 3.0,
        // unless its floor is higher. Deeper minima give smaller targets.
        const float l = std::log(core->feedback_min + 1e-10f) + 1e-10f;
        core->overdrive_target[0] =
            std::max(kAecTargetSuppression[mode] / l, kAecMinOverdrive[ext][mode]);
        core->overdrive_target[1] = std::max(-6.9f / l, kAecMinOverdrive[ext][0]);
        core->overdrive_target[2] = std::max(-11.5f / l, third_floor);
    }
    for (int32_t i = 0; i < 3; ++i) {
        float& o = core->overdrive_smoothed[i];
        const float target = core->overdrive_target[i];
        // Overdrive rises ten times faster than it falls: from 2, a target of 4 gives 2.2 and a
        // target of 1 gives 1.99.
        o = target < o ? 0.99f * o + 0.01f * target : 0.9f * o + 0.1f * target;
    }

    float H1[kAecBins], H2[kAecBins], H3[kAecBins];
    std::memcpy(H1, H, sizeof(H));
    std::memcpy(H2, H, sizeof(H));
    std::memcpy(H3, H, sizeof(H));
    aec_overdrive(H1, core->overdrive_smoothed[0], fb, fbh);
    aec_overdrive(H2, core->overdrive_smoothed[1], fb, fbh);
    aec_overdrive(H3, core->overdrive_smoothed[2], fb, fbh);
    // From 2 kHz up (bin 64 at 8 kHz, 32 at 16 kHz) the strong curve leans nine tenths on H3, but
    // does not go below 0.0025.
    const int32_t n = kAecBins / (2 * mult);
    for (int32_t k = n; k < kAecBins; ++k) H2[k] = std::max(0.0025f, 0.1f * H2[k] + 0.9f * H3[k]);

    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetAdapted, &adapted);
    if (core->delay_agnostic && adapted == 0) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kAecFftLength; ++k) sum += std::fabs(in.far[k]);
        if (aec_far_hold_level(core, sum * (1.0f / kAecFftLength))) {
            // While the filter is unadapted and the hold reports true, cubing deepens the gains
            // (0.5 becomes 0.125). Both curves are made equal, so the level test below cannot pick
            // a milder one.
            for (int32_t k = 0; k < kAecBins; ++k) H1[k] = H1[k] * H1[k] * H1[k];
            std::memcpy(H2, H1, sizeof(H1));
        }
    }

    // The level is taken below 1 kHz: 32 bins at 8 kHz, 16 at 16 kHz.
    const int32_t m = kAecBins / (4 * mult);
    const float l = BandLevel(E, H3, m);
    core->suppressed_level = Smooth(core->suppressed_level, l);
    core->second_level = Smooth(core->second_level, l);

    const float* gain = H1;
    if (core->suppressed_level > 400 && core->second_level >= 400) {
        for (int32_t k = 0; k < 64; ++k) {
            // An echo below 5 % of the error leaves the bin untouched, for example 10 against 300.
            // An unadapted filter's estimate is not relied on for this.
            if (adapted && rho[k] < 0.05f) H2[k] = 1.0f;
        }
        gain = H2;
        kernels.aec_suppress(H2, E);
    } else {
        kernels.aec_suppress(H1, E);
        // On this path the second level also follows what is really left after suppression, so it
        // has to be measured after aec_suppress.
        core->second_level = Smooth(core->second_level, BandLevel(E, nullptr, m));
    }
    aec_synthesise_output(core, E, gain, out);
    // Slot i holds the far spectrum of i blocks ago; the shift frees slot 0 for the next block and
    // drops the oldest. It comes last because the delayed spectrum is read by index above.
    std::memmove(core->windowed_far[1], core->windowed_far[0],
                 sizeof(core->windowed_far[0]) * (kAecMaxPartitions - 1));
}

}  // namespace zanfo_apm
