// One block of the echo canceller core: spectra, noise floor, the linear stage (own adaptive
// filter or speex canceller), the suppressor of the nlpmode, metrics and dumps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/dsp/RunTimeChecks.h"
#include "engine/audio/processing/aec/AecCore.h"
#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/AecSuppressors.h"

namespace zanfo_apm {

namespace aec_core_block_detail {

constexpr const char* kSource = "aec_core_zanfo";

// Mean power of one 128-sample block, in squared sample units: a constant value of 100 gives
// 10000. The level thresholds used below (40 times the minimum, 300000) are on this scale.
float MeanSquare(const float* x) {
    float sum = 0.0f;
    for (int32_t i = 0; i < kAecBlockLength; ++i) sum += x[i] * x[i];
    return sum * (1.0f / kAecBlockLength);
}

// Two-stage averaging. Block powers fill framelevel, and an empty framelevel right after an add
// means its window of blocks has just completed, so the rest of the function runs once per frame
// level.
void UpdateLevel(PowerLevel* level, float power) {
    block_mean_add(&level->framelevel, power);
    if (!block_mean_empty(&level->framelevel)) return;
    const float m = block_mean_get(&level->framelevel);
    // Zero frame levels are kept out of the minimum, since digital silence would pin it at 0 and
    // every later comparison against a multiple of it would pass. They still count in the average
    // below.
    if (m > 0.0f) {
        if (m < level->minlevel) {
            level->minlevel = m;
        } else {
            // While not beaten, the minimum creeps up by 0.1% per frame level, so it can follow a
            // background that gets louder.
            level->minlevel *= 1.001f;
        }
    }
    block_mean_add(&level->averagelevel, m);
}

// Adds one observation of a power ratio in dB: numerator 1000 over denominator 10 gives 10 * (3 -
// 1) = 20. The 1e-10 terms keep both logarithms finite for zero power, and two zero powers give 0
// dB.
void UpdateLogRatioMetric(EchoStats* stats, float numerator, float denominator) {
    APM_CHECK_OP(kSource, __LINE__, "numerator >= 0", numerator, >=, 0.0f);
    APM_CHECK_OP(kSource, __LINE__, "denominator >= 0", denominator, >=, 0.0f);
    stats->instant = 10.0f * (std::log10(numerator + 1e-10f) - std::log10(denominator + 1e-10f));
    stats->max = std::max(stats->max, stats->instant);
    stats->min = std::min(stats->min, stats->instant);
    ++stats->counter;
    // A counter wrapped to 0 would turn the division below into a division by zero.
    APM_CHECK_OP(kSource, __LINE__, "0 != metric->counter", uint64_t{0}, !=, stats->counter);
    stats->sum += stats->instant;
    stats->average = stats->sum / static_cast<float>(stats->counter);
    // The average already includes this observation, so the first one after cleared statistics
    // equals it and does not enter himean. himean is the mean of the observations that lay above
    // the running average of their time.
    if (stats->instant > stats->average) {
        ++stats->hicounter;
        APM_CHECK_OP(kSource, __LINE__, "0 != metric->hicounter", uint64_t{0}, !=,
                     stats->hicounter);
        stats->hisum += stats->instant;
        stats->himean = stats->hisum / static_cast<float>(stats->hicounter);
    }
}

// Takes one observation per completed frame level. It counts as divergent when the linear stage
// made the signal louder than the near input by over 1% and by over 1.0 in power: near 1000 needs
// an increase above 10, near 50 one above 1. The fraction is replaced only after 50 observations
// and holds its value in between.
void DivergentFractionAdd(AecCore* core) {
    const float near = block_mean_get(&core->near_level.framelevel);
    const float increase = block_mean_get(&core->linout_level.framelevel) - near;
    const bool active =
        block_mean_get(&core->nlpout_level.framelevel) > 40.0f * core->nlpout_level.minlevel;
    DivergentFilterFraction& f = core->divergent_filter_fraction;
    if (active && increase > std::max(0.01f * near, 1.0f)) ++f.occurrence;
    ++f.count;
    if (f.count == 50) {
        f.fraction = static_cast<float>(f.occurrence) / 50.0f;
        f.count = 0;
        f.occurrence = 0;
    }
}

// Relies on all four levels having been fed once for the current block, so that their windows
// complete together and the means compared here cover the same stretch of time.
void UpdateMetrics(AecCore* core) {
    if (core->echo_state != 0) ++core->state_counter;
    if (block_mean_empty(&core->linout_level.framelevel)) DivergentFractionAdd(core);
    // The far average stays empty until the next frame level arrives, so state_counter is also
    // cleared on the blocks just after a completed window.
    if (!block_mean_empty(&core->far_level.averagelevel)) return;
    // The far average must stand clearly above its own minimum before a ratio is recorded: a
    // minimum of 1000 asks for more than 40000, a minimum of 400000 for more than 3200000.
    const float threshold = core->far_level.minlevel < 300000.0f ? 40.0f : 8.0f;
    if (core->state_counter > 100 && block_mean_empty(&core->far_level.framelevel) &&
        block_mean_get(&core->far_level.averagelevel) > threshold * core->far_level.minlevel) {
        const float far = block_mean_get(&core->far_level.averagelevel);
        const float near = block_mean_get(&core->near_level.averagelevel);
        const float linout = block_mean_get(&core->linout_level.averagelevel);
        const float nlpout = block_mean_get(&core->nlpout_level.averagelevel);
        UpdateLogRatioMetric(&core->erl, far, near);
        UpdateLogRatioMetric(&core->a_nlp, near, linout);
        UpdateLogRatioMetric(&core->erle, near, nlpout);
    }
    core->state_counter = 0;
}

// The own partitioned-block frequency-domain filter: e = near - echo estimate, then adaptation.
void OwnFilter(AecCore* core, const float far_spectrum[2][kAecBins], const float* near,
               float e[kAecBlockLength]) {
    const AecKernels& k = aec_kernels();
    const int32_t partitions = core->num_partitions;
    // The slots form a ring that is filled downwards, so the previous block sits one slot after
    // the newest. With 12 partitions the slot goes 0, 11, 10 and so on.
    core->newest_slot = core->newest_slot == 0 ? partitions - 1 : core->newest_slot - 1;
    // Needed when the partition count has shrunk: slot 30 left from 42 partitions steps to 29 and
    // is then pulled to 11, inside the 12 now in use.
    if (core->newest_slot >= partitions) core->newest_slot = partitions - 1;
    const int32_t base = core->newest_slot * kAecBins;
    std::memcpy(core->far_spectra[0] + base, far_spectrum[0], sizeof(float) * kAecBins);
    std::memcpy(core->far_spectra[1] + base, far_spectrum[1], sizeof(float) * kAecBins);
    // A divergence flag raised earlier restarts the filter from zero before this block's echo
    // estimate is made. With the extended filter the flag is left as it is.
    if (!core->extended_filter && core->extreme_divergence) {
        std::memset(core->filter_spectra, 0, sizeof(core->filter_spectra));
        core->extreme_divergence = 0;
    }
    float echo[2][kAecBins] = {};
    k.aec_filter_far(partitions, core->newest_slot, core->far_spectra, core->filter_spectra, echo);
    float y[kAecFftLength];
    aec_inverse_fft(&core->work, echo, y);
    // Overlap-save: the first half of the inverse transform holds circular wrap-around, so only
    // the second half is a valid echo estimate.
    for (int32_t n = 0; n < kAecBlockLength; ++n) e[n] = near[n] - y[kAecBlockLength + n];
    // The error is padded with zeros in front, matching the half of the transform discarded above,
    // before its spectrum drives the adaptation.
    float block[kAecFftLength] = {};
    std::memcpy(block + kAecBlockLength, e, sizeof(float) * kAecBlockLength);
    float error[2][kAecBins];
    aec_fft(&core->work, block, error, nullptr);
    k.aec_scale_error_signal(core->far_power, error, core->step_size, core->error_threshold);
    k.aec_filter_adaptation(&core->work, partitions, core->newest_slot, core->far_spectra, error,
                            core->filter_spectra);
}

// Integer alternative to OwnFilter. The output is widened to float without scaling, so e keeps the
// 16-bit sample range. A reset reported by the canceller refills burst_budget.
void SpeexStage(AecCore* core, const int16_t* near16, const int16_t* far16,
                float e[kAecBlockLength]) {
    int16_t out16[kAecBlockLength];
    speex_echo_cancellation(core->speex_echo.get(), near16, far16, out16,
                            &core->partition_delay_index);
    int16_t reset_flag = 0;
    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetResetFlag, &reset_flag);
    if (reset_flag != 0) core->burst_budget = kAecFarBurstBudget;
    for (int32_t n = 0; n < kAecBlockLength; ++n) e[n] = out16[n];
}

void WriteDump(const AecDumpFile& file, const int16_t* samples) {
    if (file) std::fwrite(samples, sizeof(int16_t), kAecBlockLength, file.get());
}

}  // namespace aec_core_block_detail

// The order matters: far_power must be current before OwnFilter scales its error by it, the
// suppressor needs e, and previous_near may be overwritten only after near_ext has been built from
// it.
void aec_core_process_block(AecCore* core, const float far[kAecFftLength],
                            const float near[][kAecBlockLength], float out[][kAecBlockLength]) {
    using namespace aec_core_block_detail;
    const float* far_current = far + kAecBlockLength;
    int16_t far16[kAecBlockLength];
    int16_t near16[kAecBlockLength];
    FloatToS16Sat(far_current, kAecBlockLength, far16);
    FloatToS16Sat(near[0], kAecBlockLength, near16);
    if (core->dump_enabled) {
        WriteDump(core->far_file, far16);
        WriteDump(core->near_file, near16);
    }
    if (core->metrics_mode == 1) {
        UpdateLevel(&core->far_level, MeanSquare(far_current));
        UpdateLevel(&core->near_level, MeanSquare(near[0]));
    }

    float near_ext[kAecFftLength];
    std::memcpy(near_ext, core->previous_near[0], sizeof(float) * kAecBlockLength);
    std::memcpy(near_ext + kAecBlockLength, near[0], sizeof(float) * kAecBlockLength);
    // Far and near spectra from one two-lane transform.
    const float* blocks[2] = {far, near_ext};
    float spectra[2][2][kAecBins];
    aec_fft_lanes(&core->work, 2, blocks, spectra, nullptr);
    const float(&far_spectrum)[2][kAecBins] = spectra[0];
    const float(&near_spectrum)[2][kAecBins] = spectra[1];

    const int32_t partitions = core->num_partitions;
    // Both branches give a power summed over the whole filter length. The smoothed one multiplies
    // by the partition count to match: a steady bin power of 100 with 12 partitions settles at
    // 1200.
    if (core->refine_filter) {
        for (int32_t k = 0; k < kAecBins; ++k) {
            float sum = 0.0f;
            for (int32_t i = 0; i < partitions; ++i) {
                const float re = core->far_spectra[0][i * kAecBins + k];
                const float im = core->far_spectra[1][i * kAecBins + k];
                sum += re * re + im * im;
            }
            core->far_power[k] = sum;
        }
    } else {
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float x2 =
                far_spectrum[0][k] * far_spectrum[0][k] + far_spectrum[1][k] * far_spectrum[1][k];
            core->far_power[k] =
                0.9f * core->far_power[k] + 0.1f * static_cast<float>(partitions) * x2;
        }
    }
    for (int32_t k = 0; k < kAecBins; ++k) {
        const float d2 =
            near_spectrum[0][k] * near_spectrum[0][k] + near_spectrum[1][k] * near_spectrum[1][k];
        core->near_power[k] = 0.9f * core->near_power[k] + 0.1f * d2;
    }
    // Waits until near_power has mostly forgotten its starting value (0.9 to the 50th is about
    // 0.005) before the floor follows it.
    if (core->noise_counter > 50) {
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float p = core->near_power[k];
            const float floor = core->noise_floor[k];
            // Falls fast and rises slowly: floor 1000 with power 100 drops to 190 at once, while a
            // louder bin lifts the floor by only 0.02% per block, up to the cap of 20000.
            const float v = p < floor ? p + 0.1f * (floor - p) : floor;
            core->noise_floor[k] = std::min(20000.0f, 1.0002f * v);
        }
    }
    if (core->noise_counter < 500 * core->mult) {
        ++core->noise_counter;
        for (int32_t k = 0; k < kAecBins; ++k) {
            const float floor = core->noise_floor[k];
            float& initial = core->initial_noise_floor[k];
            // In the start phase this copy climbs gently towards a higher floor (100 towards 1100
            // gives 101) and takes over a lower one at once, so early comfort noise does not jump
            // up.
            initial = floor > initial ? 0.999f * initial + 0.001f * floor : floor;
        }
        core->noise_uses_floor = 0;
    } else {
        core->noise_uses_floor = 1;
    }

    float e[kAecBlockLength];
    if (core->enable_speex) {
        SpeexStage(core, near16, far16, e);
    } else {
        OwnFilter(core, far_spectrum, near[0], e);
    }
    if (core->metrics_mode == 1) UpdateLevel(&core->linout_level, MeanSquare(e));

    const AecSuppressorInput in{far, near_ext, e, near};
    // Modes 0, 3, 5 and 6 all land in the default branch.
    switch (core->nlpmode) {
        case 1:
        case 2:
            aec_suppress_coherence(core, in, out);
            break;
        case 4:
            aec_suppress_wiener(core, in, out);
            break;
        default:
            aec_suppress_preprocessor(core, in, out);
            break;
    }

    // The output level has to be added before UpdateMetrics, which tests whether the windows
    // completed on this very block.
    if (core->metrics_mode == 1) {
        UpdateLevel(&core->nlpout_level, MeanSquare(out[0]));
        UpdateMetrics(core);
    }
    for (uint32_t b = 0; b < core->num_bands; ++b) {
        std::memcpy(core->previous_near[b], near[b], sizeof(float) * kAecBlockLength);
    }
    if (core->dump_enabled && core->out_file) {
        int16_t out16[kAecBlockLength];
        FloatToS16Sat(out[0], kAecBlockLength, out16);
        WriteDump(core->out_file, out16);
    }
}

}  // namespace zanfo_apm
