// NsCore_Analyze: the noise estimate and the speech probability of one block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/processing/ns/NsCore.h"
#include "engine/audio/processing/ns/NsSpectrum.h"

namespace zanfo_apm {

namespace ns_analysis_detail {

// Sums over bins 5 and up of the log-log fit of the start-up noise model.
struct PinkSums {
    float log_i = 0.0f;
    float log_i_sq = 0.0f;
    float log_magn = 0.0f;
    float log_i_log_magn = 0.0f;
};

// One pass of estimator s over every bin; true when its refresh is due.
bool RunEstimator(NsCore* core, int32_t s, const float* lmagn) {
    const size_t magn_len = core->magn_len;
    // The three estimators lie one after another at a stride of magn_len, so the offset depends on
    // the current block size.
    float* lq = core->log_quantile + static_cast<size_t>(s) * magn_len;
    float* density = core->density + static_cast<size_t>(s) * magn_len;
    const float count = static_cast<float>(core->counter[s]);
    // Steps shrink as the estimator's cycle goes on, from coarse search to fine settling, and grow
    // again when the counter restarts.
    const float inv = 1.0f / (count + 1.0f);
    for (size_t i = 0; i < magn_len; ++i) {
        // A dense neighbourhood means the quantile is well located, so the step is smaller:
        // density 20 gives 2, while a density of 1 or less gives the full 40.
        const float delta = density[i] > 1.0f ? 40.0f / density[i] : 40.0f;
        // Up steps weigh 0.25 and down steps 0.75, so they balance when a quarter of the blocks
        // lie below. The estimate thus tracks the lower quartile of the log magnitude, which short
        // bursts of speech hardly raise.
        if (lmagn[i] > lq[i]) {
            lq[i] += 0.25f * delta * inv;
        } else {
            lq[i] -= 0.75f * delta * inv;
        }
        // A hit within 0.01 on either side counts as 1 / 0.02 = 50 in a running mean of the
        // density. Misses leave the density as it is.
        if (std::fabs(lmagn[i] - lq[i]) < 0.01f) {
            density[i] = (count * density[i] + 50.0f) * inv;
        }
    }
    bool refresh = false;
    // The cycle restarts after 50 blocks, but a refresh is reported only once 50 blocks have been
    // seen in all; estimator 2 starts at 50 and would otherwise publish on its very first block.
    if (core->counter[s] >= kNsStartupLong) {
        core->counter[s] = 0;
        refresh = core->updates >= kNsStartupLong;
    }
    core->counter[s] += 1;
    return refresh;
}

void CopyExp(const float* lq, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = std::exp(lq[i]);
}

// The quantile estimation of the block and its noise basis in `noise`.
void QuantileNoise(NsCore* core, const float* lmagn, uint32_t level_decision, uint32_t music_flag,
                   float* noise) {
    const size_t magn_len = core->magn_len;
    if (core->music_mode != 1) {
        for (int32_t s = 0; s < 3; ++s) {
            // RunEstimator must run for all three on each block; only the estimator whose cycle
            // just ended publishes its quantile, which then holds until the next one is due.
            if (RunEstimator(core, s, lmagn)) {
                const float* lq = core->log_quantile + static_cast<size_t>(s) * magn_len;
                CopyExp(lq, magn_len, core->quantile);
                if (level_decision == 0) CopyExp(lq, magn_len, core->quantile_quiet);
            }
        }
        // No refresh can come in the first 49 blocks, so estimator 2, whose cycle began with the
        // first block, is read directly each time.
        if (core->updates < kNsStartupLong) {
            CopyExp(core->log_quantile + 2 * magn_len, magn_len, core->quantile);
        }
        std::copy(core->quantile, core->quantile + magn_len, noise);
        return;
    }
    // In music mode the estimators stand still, counters included, while either flag is set, so
    // music and loud blocks don't leak into the noise basis.
    if (music_flag == 0 && level_decision == 0) {
        for (int32_t s = 0; s < 3; ++s) {
            if (RunEstimator(core, s, lmagn)) {
                const float* lq = core->log_quantile + static_cast<size_t>(s) * magn_len;
                CopyExp(lq, magn_len, core->quantile);
                CopyExp(lq, magn_len, core->quantile_quiet);
            }
        }
    }
    const float* q = core->quantile_quiet;
    std::copy(q, q + magn_len, noise);
    // Takes the lowest of three neighbours, reading q rather than noise so that a minimum cannot
    // spread from bin to bin. Bin 100 is the highest one read, which exists in the 129-bin layout
    // too.
    for (size_t i = 3; i <= 99; ++i) noise[i] = std::min({q[i - 1], q[i], q[i + 1]});
}

void StartupModel(NsCore* core, const PinkSums& sums, float* noise) {
    const size_t magn_len = core->magn_len;
    // Number of bins in the fit, 124 or 252, since the sums start at bin 5.
    const float n5 = static_cast<float>(magn_len - 5);
    core->white_level += core->sum_magn / static_cast<float>(magn_len) * core->overdrive;
    // Least-squares line through log magnitude against log bin: num is its intercept and e its
    // downward slope. Limiting e to 0..1 admits spectra from flat to falling as 1/i.
    const float d = sums.log_i_sq * n5 - sums.log_i * sums.log_i;
    const float num = (sums.log_i_sq * sums.log_magn - sums.log_i * sums.log_i_log_magn) / d;
    core->pink_num += std::max(0.0f, num);
    const float e = (sums.log_i * sums.log_magn - n5 * sums.log_i_log_magn) / d;
    core->pink_exp += std::clamp(e, 0.0f, 1.0f);
    const int32_t block_index = core->block_index;
    const float b = static_cast<float>(block_index + 1);
    if (core->pink_exp > 0.0f) {
        // Averages the intercept over the b blocks so far, then multiplies by b so that
        // model_noise has the scale of a sum, as startup_magn has.
        const float scale = std::exp(core->pink_num / b) * b;
        const float exponent = core->pink_exp / b;
        for (size_t i = 0; i < magn_len; ++i) {
            // Bins below 5 were not part of the fit and take the value of bin 5, which also avoids
            // a power of zero.
            const float band = static_cast<float>(std::max<size_t>(i, 5));
            core->model_noise[i] = scale / std::pow(band, exponent);
        }
    } else {
        std::fill(core->model_noise, core->model_noise + magn_len, core->white_level);
    }
    const float weight = static_cast<float>(kNsStartupShort - block_index);
    for (size_t i = 0; i < magn_len; ++i) {
        // Dividing by b turns the model back into a per-block level. Block 0 uses the model alone;
        // block 20 mixes 20/25 quantile noise with 5/25 model.
        noise[i] =
            (noise[i] * static_cast<float>(block_index) + core->model_noise[i] * weight / b) /
            static_cast<float>(kNsStartupShort);
    }
}

void SpectralFlatness(NsCore* core, const float* magn) {
    const size_t magn_len = core->magn_len;
    float log_sum = 0.0f;
    for (size_t i = 1; i < magn_len; ++i) {
        // Written as a negation so that a NaN is caught too; the flatness then decays by 30%
        // instead of taking in a bad value.
        if (!(magn[i] > 0.0f)) {
            core->features[0] -= 0.3f * core->features[0];
            return;
        }
        log_sum += std::log(magn[i]);
    }
    const float n = static_cast<float>(magn_len);
    // Geometric mean over arithmetic mean, both without bin 0: near 1 for an even spectrum, and
    // lower when a few bins dominate.
    const float r = std::exp(log_sum / n) / ((core->sum_magn - magn[0]) / n);
    core->features[0] += 0.3f * (r - core->features[0]);
}

void SpectralDifference(NsCore* core, const float* magn) {
    const size_t magn_len = core->magn_len;
    const float n = static_cast<float>(magn_len);
    float avg_pause = 0.0f;
    for (size_t i = 0; i < magn_len; ++i) avg_pause += core->pause_magn[i];
    avg_pause /= n;
    const float avg_magn = core->sum_magn / n;
    float cov = 0.0f;
    float var_pause = 0.0f;
    float var_magn = 0.0f;
    for (size_t i = 0; i < magn_len; ++i) {
        const float dm = magn[i] - avg_magn;
        const float dp = core->pause_magn[i] - avg_pause;
        cov += dm * dp;
        var_pause += dp * dp;
        var_magn += dm * dm;
    }
    cov /= n;
    var_pause /= n;
    var_magn /= n;
    core->features[6] += core->signal_energy;
    // The part of the block's variance that a scaled and shifted copy of pause_magn cannot
    // explain, relative to the usual energy. A block shaped like the pause spectrum gives about 0,
    // however loud it is.
    const float diff =
        (var_magn - cov * cov / (var_pause + 0.0001f)) / (core->features[5] + 0.0001f);
    core->features[4] += 0.3f * (diff - core->features[4]);
}

void Count(int32_t* hist, float value, float bin) {
    // Negative, too large and NaN values fail this test and are not counted, so the index stays
    // within the histogram.
    if (value >= 0.0f && value < static_cast<float>(kNsHistogramBins) * bin) {
        // The quotient of a value just below the top may round up to the bin count.
        const size_t index = std::min(static_cast<size_t>(value / bin), kNsHistogramBins - 1);
        ++hist[index];
    }
}

// The two fullest bins of a histogram: a position is the middle of its bin, a weight the number of
// blocks counted there.
struct Peaks {
    float first_pos = 0.0f;
    int32_t first_weight = 0;
    float second_pos = 0.0f;
    int32_t second_weight = 0;
};

Peaks FindPeaks(const int32_t* hist, float bin) {
    Peaks p;
    for (size_t i = 0; i < kNsHistogramBins; ++i) {
        const float mid = (static_cast<float>(i) + 0.5f) * bin;
        // The old first peak moves down to second place. On equal counts the lower bin stays
        // first, because the comparison is strict.
        if (hist[i] > p.first_weight) {
            p.second_weight = p.first_weight;
            p.second_pos = p.first_pos;
            p.first_weight = hist[i];
            p.first_pos = mid;
        } else if (hist[i] > p.second_weight) {
            p.second_weight = hist[i];
            p.second_pos = mid;
        }
    }
    return p;
}

void MergePeaks(Peaks* p, float spacing, float weight_limit) {
    // Two close peaks of similar height are taken as one. For flatness, 200 blocks at 0.625 and
    // 120 at 0.675 become 320 at 0.65.
    if (std::fabs(p->second_pos - p->first_pos) < spacing &&
        static_cast<float>(p->second_weight) > weight_limit * static_cast<float>(p->first_weight)) {
        p->first_weight += p->second_weight;
        p->first_pos = 0.5f * (p->first_pos + p->second_pos);
    }
}

void ExtractParameters(NsCore* core) {
    const NsFeatureParams& fp = core->feature_params;
    const float window = static_cast<float>(core->model_update[1]);
    float avg = 0.0f;
    float avg_all = 0.0f;
    float avg_sq = 0.0f;
    int32_t count = 0;
    for (size_t i = 0; i < kNsHistogramBins; ++i) {
        const float mid = (static_cast<float>(i) + 0.5f) * fp.bin_size_lrt;
        const float h = static_cast<float>(core->hist_lrt[i]);
        // avg covers only the bins up to range_avg_lrt and is divided by their own count, whereas
        // avg_all and avg_sq cover the whole histogram and are divided by the window length.
        if (mid <= fp.range_avg_lrt) {
            avg += h * mid;
            count += core->hist_lrt[i];
        }
        avg_sq += h * mid * mid;
        avg_all += h * mid;
    }
    if (count > 0) avg /= static_cast<float>(count);
    avg_all /= window;
    avg_sq /= window;
    const float fluct = avg_sq - avg * avg_all;
    // A likelihood ratio that hardly varies points to a window without speech, so the threshold
    // goes to its maximum. Otherwise it follows the mean: avg 0.5 gives 1.2 * 0.5 = 0.6.
    core->prior_model[0] = fluct < fp.thres_fluct_lrt
                               ? fp.max_lrt
                               : std::clamp(fp.factor1 * avg, fp.min_lrt, fp.max_lrt);

    Peaks flat = FindPeaks(core->hist_flatness, fp.bin_size_flat);
    Peaks diff = FindPeaks(core->hist_diff, fp.bin_size_diff);
    MergePeaks(&flat, fp.limit_spacing_flat, fp.limit_weights_flat);
    // Flatness counts only if its peak holds at least 150 blocks and lies at 0.6 or above; if not,
    // the earlier threshold stays and the weight becomes 0.
    const bool use_flat =
        flat.first_weight >= fp.thres_weight_flat && flat.first_pos >= fp.thres_pos_flat;
    if (use_flat) {
        core->prior_model[1] = std::clamp(fp.factor2 * flat.first_pos, fp.min_flat, fp.max_flat);
    }
    MergePeaks(&diff, fp.limit_spacing_diff, fp.limit_weights_diff);
    core->prior_model[3] = std::clamp(fp.factor1 * diff.first_pos, fp.min_diff, fp.max_diff);
    const bool use_diff = diff.first_weight >= fp.thres_weight_diff && fluct >= fp.thres_fluct_lrt;
    const float f = use_flat ? 1.0f : 0.0f;
    const float d = use_diff ? 1.0f : 0.0f;
    // The three weights always add up to 1: a third each with both extra features, a half each
    // with one, and all on the likelihood ratio with none.
    core->prior_model[4] = 1.0f / (1.0f + f + d);
    core->prior_model[5] = f / (1.0f + f + d);
    core->prior_model[6] = d / (1.0f + f + d);
    std::fill(std::begin(core->hist_lrt), std::end(core->hist_lrt), 0);
    std::fill(std::begin(core->hist_flatness), std::end(core->hist_flatness), 0);
    std::fill(std::begin(core->hist_diff), std::end(core->hist_diff), 0);
}

void FeatureSchedule(NsCore* core) {
    if (core->model_update[0] < 1) return;
    core->model_update[3] -= 1;
    // The block that brings the countdown to 0 extracts without being counted, so a window of 500
    // holds 499 entries per histogram at most.
    if (core->model_update[3] > 0) {
        const NsFeatureParams& fp = core->feature_params;
        Count(core->hist_lrt, core->features[3], fp.bin_size_lrt);
        Count(core->hist_flatness, core->features[0], fp.bin_size_flat);
        Count(core->hist_diff, core->features[4], fp.bin_size_diff);
    }
    if (core->model_update[3] == 0) {
        ExtractParameters(core);
        core->model_update[3] = core->model_update[1];
        if (core->model_update[0] == 1) {
            core->model_update[0] = 0;
        } else {
            // Moves the normaliser of the spectral difference halfway towards the window's mean
            // energy, then restarts the sum for the next window.
            core->features[5] =
                0.5f *
                (core->features[6] / static_cast<float>(core->model_update[1]) + core->features[5]);
            core->features[6] = 0.0f;
        }
    }
}

// Maps x smoothly to 0..1, with 0.5 at x = 0; width sets how sharp the switch is.
float Indicator(float width, float x) {
    return 0.5f * (std::tanh(width * x) + 1.0f);
}

void SpeechProbability(NsCore* core, const float* snr_post, const float* snr_prior) {
    const size_t magn_len = core->magn_len;
    float sum = 0.0f;
    for (size_t i = 0; i < magn_len; ++i) {
        const float t = 1.0f + 2.0f * snr_prior[i];
        // snr_post was stored with 1 subtracted, so it is added back here. Subtracting log(t)
        // gives the bin's log likelihood ratio, of which half enters the average per block.
        const float bessel = (snr_post[i] + 1.0f) * 2.0f * snr_prior[i] / (t + 0.0001f);
        core->lrt_avg[i] += 0.5f * (bessel - std::log(t) - core->lrt_avg[i]);
        sum += core->lrt_avg[i];
    }
    const float lrt = sum / static_cast<float>(magn_len);
    core->features[3] = lrt;
    const float* pm = core->prior_model;
    // The steeper slope of 8 below the threshold pushes the indicator towards "no speech" faster
    // than 4 pushes it the other way.
    const float i0 = Indicator(lrt < pm[0] ? 8.0f : 4.0f, lrt - pm[0]);
    const float flat = core->features[0];
    const float sign = pm[2];
    const bool wide1 = (sign == 1.0f && flat > pm[1]) || (sign == -1.0f && flat < pm[1]);
    // Runs against the other two indicators: with sign 1, a flatness below the threshold speaks
    // for speech.
    const float i1 = Indicator(sign * (wide1 ? 8.0f : 4.0f), pm[1] - flat);
    const float diff = core->features[4];
    const float i2 = Indicator(diff < pm[3] ? 8.0f : 4.0f, diff - pm[3]);
    const float combined = pm[4] * i0 + pm[5] * i1 + pm[6] * i2;
    core->speech_prior += 0.1f * (combined - core->speech_prior);
    // Also maps a non-finite prior back into range, so one bad block cannot stick.
    core->speech_prior =
        std::isnan(core->speech_prior) ? 0.5f : std::clamp(core->speech_prior, 0.01f, 1.0f);
    const float p = core->speech_prior;
    // Weighs the bin's own evidence against the prior. With p = 0.5 and lrt_avg 0 the probability
    // is about 0.5; with p = 1 the odds are 0 and every finite ratio gives 1.
    const float odds = (1.0f - p) / (p + 0.0001f);
    for (size_t i = 0; i < magn_len; ++i) {
        core->speech_prob[i] = 1.0f / (1.0f + odds * std::exp(-core->lrt_avg[i]));
    }
}

void UpdateNoise(NsCore* core, const float* magn, float* noise) {
    // gamma carries over from bin to bin: each bin is first smoothed with the rate its lower
    // neighbour chose.
    float gamma = 0.9f;
    for (size_t i = 0; i < core->magn_len; ++i) {
        const float prob = core->speech_prob[i];
        const float prev = core->noise_prev[i];
        // Likely speech holds the previous noise, likely noise follows the block. At prob 0 and
        // gamma 0.9 the result is 0.9 * prev + 0.1 * magn.
        const float target = (1.0f - prob) * magn[i] + prob * prev;
        const float tentative = gamma * prev + (1.0f - gamma) * target;
        const float carried = gamma;
        gamma = prob > 0.2f ? 0.99f : 0.9f;
        if (prob < 0.2f) core->pause_magn[i] += 0.05f * (magn[i] - core->pause_magn[i]);
        if (gamma == carried) {
            noise[i] = tentative;
        } else {
            // Where the rate changes between neighbours, the lower of the two results is kept, so
            // the switch cannot raise the noise estimate.
            noise[i] = std::min(gamma * prev + (1.0f - gamma) * target, tentative);
        }
    }
}

}  // namespace ns_analysis_detail

void NsCore_Analyze(NsCore* core, const float* band0, uint32_t level_decision, uint32_t music_flag,
                    uint32_t music_now) {
    using namespace ns_analysis_detail;
    if (core == nullptr || core->init_flag != 1 || band0 == nullptr) return;
    NsBufferUpdate(*core, core->analysis_buf, band0);
    float windowed[kNsMaxAnaLen];
    // The history has already moved on, but counters, estimates and probabilities stay as they
    // were, so silence does not use up start-up blocks.
    if (NsWindowed(*core, core->analysis_buf, windowed) == 0.0f) return;

    core->block_index += 1;
    const size_t magn_len = core->magn_len;
    float real[kNsMaxMagnLen];
    float imag[kNsMaxMagnLen];
    float magn[kNsMaxMagnLen];
    NsTransform(core, windowed, real, imag, magn);

    float energy = 0.0f;
    float sum_magn = 0.0f;
    PinkSums sums;
    const bool startup = core->block_index < kNsStartupShort;
    for (size_t i = 0; i < magn_len; ++i) {
        energy += real[i] * real[i] + imag[i] * imag[i];
        sum_magn += magn[i];
        if (startup && i >= 5) {
            const float li = std::log(static_cast<float>(i));
            const float lm = std::log(magn[i]);
            sums.log_i += li;
            sums.log_i_sq += li * li;
            sums.log_magn += lm;
            sums.log_i_log_magn += li * lm;
        }
    }
    core->signal_energy = energy / static_cast<float>(magn_len);
    core->sum_magn = sum_magn;

    // Must come before QuantileNoise, which compares the count including this block; it stops at
    // 50.
    if (core->updates < kNsStartupLong) core->updates += 1;
    float lmagn[kNsMaxMagnLen];
    for (size_t i = 0; i < magn_len; ++i) lmagn[i] = std::log(magn[i]);

    float noise[kNsMaxMagnLen];
    QuantileNoise(core, lmagn, level_decision, music_flag, noise);
    // The model replaces part of the quantile noise during the first 25 blocks. Music mode skips
    // it and keeps the quiet-block basis unblended.
    if (startup && core->music_mode != 1) StartupModel(core, sums, noise);

    if (core->block_index < kNsStartupLong) {
        // Running mean of the energy over the first 50 blocks; after that FeatureSchedule alone
        // adjusts it.
        core->features[5] =
            (core->features[5] * static_cast<float>(core->block_index) + core->signal_energy) /
            static_cast<float>(core->block_index + 1);
    }

    float snr_post[kNsMaxMagnLen];
    float snr_prior[kNsMaxMagnLen];
    for (size_t i = 0; i < magn_len; ++i) {
        snr_post[i] = magn[i] > noise[i] ? magn[i] / (noise[i] + 0.0001f) - 1.0f : 0.0f;
        // Uses the gain and noise_prev that NsCore_Process stored for the previous block.
        const float prev =
            core->prev_magn_analysis[i] / (core->noise_prev[i] + 0.0001f) * core->gain[i];
        snr_prior[i] = 0.98f * prev + 0.02f * snr_post[i];
    }

    SpectralFlatness(core, magn);
    SpectralDifference(core, magn);
    // Placed after the two spectral features, which it counts, and before SpeechProbability, which
    // uses any new thresholds at once. The likelihood ratio it counts is therefore still the
    // previous block's.
    FeatureSchedule(core);
    SpeechProbability(core, snr_post, snr_prior);
    // Overwrites the basis in noise with the smoothed estimate; the quantile and model values act
    // on the result only through the ratios and the speech probability.
    UpdateNoise(core, magn, noise);

    if (core->policy == 1) {
        if (music_now != 0) {
            core->music_reset_count += 1;
        } else if (core->music_reset_count > 0) {
            core->music_reset_count -= 1;
        }
        // The cap at 125 means a single block without music drops the count to 124 and lets the
        // noise estimate grow again. While it is cleared, finite magnitudes of at least 1 get a
        // ratio near 10000 or more and pass almost unchanged.
        if (core->music_reset_count >= kNsMusicResetBlocks) {
            core->music_reset_count = kNsMusicResetBlocks;
            std::fill(noise, noise + magn_len, 0.0f);
            std::fill(std::begin(core->noise), std::end(core->noise), 0.0f);
        }
    }
    std::copy(noise, noise + magn_len, core->noise);
    // Kept apart from prev_magn_process because NsCore_Process may be handed a different signal
    // than the one analysed here.
    std::copy(magn, magn + magn_len, core->prev_magn_analysis);
}

}  // namespace zanfo_apm
