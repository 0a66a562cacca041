/*
 * Prepares a suppressor record and turns each block of input bands into a cleaned block by
 * weighting band 0's spectrum bin by bin. A record is created, initialised, optionally given a
 * policy and block size, and then fed block by block, with NsCore_Analyze before NsCore_Process.
 * The analysis leaves noise, model_noise, block_index and speech_prior for the gain computation
 * here. In return this code stores gain and noise_prev, which the analysis of the next block
 * reads. The sliding, windowing and transform helpers serve both halves, so they must agree on the
 * block sizes held in the record.
 */
#include "engine/audio/processing/ns/NsCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/processing/ns/NsSpectrum.h"

namespace zanfo_apm {

namespace ns_core_detail {

// Filled by position, so the order must match NsFeatureParams. With 1000 bins, the bin sizes 0.1,
// 0.05 and 0.1 cover values up to 100, 50 and 100.
constexpr NsFeatureParams kFeatureParams = {
    0.1f, 0.05f, 0.1f, 1.0f, 1.2f,  0.9f, 0.6f, 0.1f,  0.2f, 0.5f,
    0.5f, 0.05f, 1.0f, 0.2f, 0.95f, 0.1f, 1.0f, 0.16f, 150,  150,
};

// One row per policy, indexed by the policy number. A larger overdrive lowers the gain at the same
// signal-to-noise ratio; gain_floor is the least gain a bin can get, 0.045 being about -27 dB.
struct PolicyRow {
    float overdrive;
    float gain_floor;
    int32_t music_mode;
};
constexpr PolicyRow kPolicies[4] = {
    {1.5f, 0.045f, 0},
    {1.0f, 0.25f, 0},
    {1.1f, 0.125f, 1},
    {1.5f, 0.045f, 0},
};

// Rising sine over `rise` samples, flat to ana_len - rise, mirrored above.
void BuildWindow(float* window, size_t ana_len) {
    // The slope equals the overlap ana_len - block_len: 256 - 160 = 96 and 512 - 320 = 192. The
    // window is applied before the transform and again after it, so overlapping slopes add as sine
    // squared plus cosine squared, which is 1.
    const size_t rise = ana_len * 3 / 8;  // 96 or 192
    for (size_t i = 0; i < ana_len; ++i) {
        const size_t k = i <= ana_len / 2 ? i : ana_len - i;
        window[i] = k < rise ? static_cast<float>(std::sin(M_PI * static_cast<double>(k) /
                                                           static_cast<double>(2 * rise)))
                             : 1.0f;
    }
}

// Block length, transform length, bin count and window depend on each other, so they change
// together here. The signal histories are left as they are.
void SelectBlock(NsCore* core, bool long_blocks) {
    core->block_len = long_blocks ? 320 : 160;
    core->ana_len = long_blocks ? 512 : 256;
    core->magn_len = core->ana_len / 2 + 1;
    BuildWindow(core->window, core->ana_len);
}

float Clamp16(float v) {
    return std::clamp(v, -32768.0f, 32767.0f);
}

bool Ready(const NsCore* core) {
    return core != nullptr && core->init_flag == 1;
}

}  // namespace ns_core_detail

// Drops the oldest block_len samples and appends a new block at the end. A null block appends
// zeros, which is how the overlap-add buffer gets an empty tail to add into.
void NsBufferUpdate(const NsCore& core, float* history, const float* block) {
    const size_t keep = core.ana_len - core.block_len;
    std::memmove(history, history + core.block_len, keep * sizeof(float));
    if (block != nullptr) {
        std::memcpy(history + keep, block, core.block_len * sizeof(float));
    } else {
        std::fill(history + keep, history + core.ana_len, 0.0f);
    }
}

float NsWindowed(const NsCore& core, const float* history, float* windowed) {
    float energy = 0.0f;
    for (size_t i = 0; i < core.ana_len; ++i) {
        windowed[i] = core.window[i] * history[i];
        energy += windowed[i] * windowed[i];
    }
    // Callers compare this sum with exactly 0 to detect silence, and NsCore_Process also uses it
    // as the input energy for its level correction.
    return energy;
}

void NsTransform(NsCore* core, float* windowed, float* real, float* imag, float* magn) {
    const size_t last = core->magn_len - 1;
    // Works in place, so the windowed samples are gone afterwards. The packed result holds the two
    // purely real bins, 0 and last, in slots 0 and 1, and real/imaginary pairs from slot 2 on.
    rdft(core->ana_len, 1, windowed, core->fft_ip, core->fft_w);
    real[0] = windowed[0];
    imag[0] = 0.0f;
    // The added 1 keeps finite magnitudes at 1 or more, so their logarithms are never negative and
    // an empty bin cannot give log(0).
    magn[0] = std::fabs(real[0]) + 1.0f;
    real[last] = windowed[1];
    imag[last] = 0.0f;
    magn[last] = std::fabs(real[last]) + 1.0f;
    for (size_t i = 1; i < last; ++i) {
        real[i] = windowed[2 * i];
        imag[i] = windowed[2 * i + 1];
        magn[i] = std::sqrt(real[i] * real[i] + imag[i] * imag[i]) + 1.0f;
    }
}

NsCore* NsCore_Create() {
    // The braces zero the whole record, including init_flag, which keeps it unusable until
    // NsCore_Init, and the two fields that NsCore_Init does not reset.
    return new (std::nothrow) NsCore{};
}

void NsCore_Free(NsCore* core) {
    delete core;
}

int32_t NsCore_Init(NsCore* core, uint32_t rate) {
    if (core == nullptr) return -1;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
    core->rate = rate;
    core->read_offset = 0;
    ns_core_detail::SelectBlock(core, rate != 8000);

    // A zero in the first work entry makes rdft build its tables; the transform of a zeroed buffer
    // below does that once for the longest size this rate uses.
    core->fft_ip[0] = 0;
    std::fill(std::begin(core->data_buf), std::end(core->data_buf), 0.0f);
    rdft(core->ana_len, 1, core->data_buf, core->fft_ip, core->fft_w);
    std::fill(std::begin(core->analysis_buf), std::end(core->analysis_buf), 0.0f);
    std::fill(std::begin(core->data_buf), std::end(core->data_buf), 0.0f);
    std::fill(std::begin(core->synth_buf), std::end(core->synth_buf), 0.0f);
    for (auto& band : core->high_band_buf) std::fill(std::begin(band), std::end(band), 0.0f);
    std::fill(std::begin(core->quantile), std::end(core->quantile), 0.0f);

    std::fill(std::begin(core->density), std::end(core->density), 0.0f);
    std::fill(std::begin(core->log_quantile), std::end(core->log_quantile), 0.0f);
    // Staggers the three estimators at 16, 33 and 50, so that their 50-block cycles end at
    // different times and the noise quantile is refreshed about every 17 blocks instead of every
    // 50.
    for (int32_t s = 0; s < 3; ++s) core->counter[s] = kNsStartupLong * (s + 1) / 3;

    core->updates = 0;
    std::fill(std::begin(core->gain), std::end(core->gain), 1.0f);
    for (float* a :
         {core->noise, core->noise_prev, core->prev_magn_analysis, core->prev_magn_process,
          core->pause_magn, core->speech_prob, core->startup_magn, core->model_noise}) {
        std::fill(a, a + kNsMaxMagnLen, 0.0f);
    }
    std::fill(std::begin(core->lrt_avg), std::end(core->lrt_avg), 0.5f);

    core->speech_prior = 0.5f;
    const float features[7] = {0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f};
    std::copy(std::begin(features), std::end(features), core->features);
    std::fill(std::begin(core->hist_lrt), std::end(core->hist_lrt), 0);
    std::fill(std::begin(core->hist_flatness), std::end(core->hist_flatness), 0);
    std::fill(std::begin(core->hist_diff), std::end(core->hist_diff), 0);
    // NsCore_Analyze increments before use, so the first block that isn't silent gets index 0.
    core->block_index = -1;
    // Flag 2 repeats the parameter extraction every 500 analysed blocks; flag 1 would run it once
    // and 0 not at all.
    const int32_t model_update[4] = {2, 500, 0, 500};
    std::copy(std::begin(model_update), std::end(model_update), core->model_update);
    // The weights 1, 0, 0 let the likelihood ratio alone drive the speech prior until the first
    // extraction.
    const float prior_model[7] = {0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f};
    std::copy(std::begin(prior_model), std::end(prior_model), core->prior_model);
    core->signal_energy = 0.0f;
    core->sum_magn = 0.0f;
    core->white_level = 0.0f;
    core->pink_num = 0.0f;
    core->pink_exp = 0.0f;
    core->feature_params = ns_core_detail::kFeatureParams;

    core->policy = 0;
    core->music_mode = 0;
    core->overdrive = 1.5f;
    core->gain_floor = 0.045f;
    core->gain_map = 1;
    core->init_flag = 1;
    return 0;
}

// Leaves histories and estimates alone, so it can be called between blocks. It has to follow
// NsCore_Init, which puts policy 0 back.
int32_t NsCore_SetPolicy(NsCore* core, uint32_t policy) {
    if (core == nullptr || policy > 3) return -1;
    const ns_core_detail::PolicyRow& row = ns_core_detail::kPolicies[policy];
    core->music_mode = 0;
    core->policy = static_cast<int32_t>(policy);
    core->overdrive = row.overdrive;
    core->gain_floor = row.gain_floor;
    core->gain_map = 1;
    core->music_mode = row.music_mode;
    return 0;
}

int32_t NsCore_GetPolicy(const NsCore* core) {
    return core == nullptr ? -1 : core->policy;
}

void NsCore_SetFrameMode(NsCore* core, int32_t mode20) {
    // A record that was never initialised still has rate 0 and is turned away by the same test.
    if (core == nullptr || core->rate <= 8000) return;
    ns_core_detail::SelectBlock(core, mode20 != 0);
}

void NsCore_Process(NsCore* core, const float* const* in, size_t num_bands, float* const* out) {
    using ns_core_detail::Clamp16;
    if (!ns_core_detail::Ready(core) || in == nullptr || out == nullptr || num_bands < 1 ||
        num_bands > kNsMaxBands) {
        return;
    }
    // All pointers are checked before the first buffer moves, so a refused call leaves the
    // histories in step.
    for (size_t k = 0; k < num_bands; ++k) {
        if (in[k] == nullptr || out[k] == nullptr) return;
    }
    const size_t block = core->block_len;
    const size_t magn_len = core->magn_len;
    // Every input is copied into its history before any output is written, which is what allows
    // out to equal in.
    NsBufferUpdate(*core, core->data_buf, in[0]);
    for (size_t k = 1; k < num_bands; ++k) NsBufferUpdate(*core, core->high_band_buf[k - 1], in[k]);

    float windowed[kNsMaxAnaLen];
    const float energy1 = NsWindowed(*core, core->data_buf, windowed);
    // In silence the pending overlap is still played out and the high bands keep their delay,
    // while gains and magnitude histories stay untouched.
    if (energy1 == 0.0f) {
        for (size_t j = 0; j < block; ++j) out[0][j] = Clamp16(core->synth_buf[j]);
        NsBufferUpdate(*core, core->synth_buf, nullptr);
        for (size_t k = 1; k < num_bands; ++k) {
            for (size_t j = 0; j < block; ++j) out[k][j] = Clamp16(core->high_band_buf[k - 1][j]);
        }
        return;
    }

    float real[kNsMaxMagnLen];
    float imag[kNsMaxMagnLen];
    float magn[kNsMaxMagnLen];
    NsTransform(core, windowed, real, imag, magn);
    const int32_t block_index = core->block_index;
    const bool startup = block_index < kNsStartupShort;
    if (startup) {
        // A running sum, not a mean: model_noise is scaled by the number of blocks as well, so the
        // two can be subtracted directly below.
        for (size_t i = 0; i < magn_len; ++i) core->startup_magn[i] += magn[i];
    }

    for (size_t i = 0; i < magn_len; ++i) {
        const float prev =
            core->prev_magn_process[i] / (core->noise_prev[i] + 0.0001f) * core->gain[i];
        const float cur =
            magn[i] > core->noise[i] ? magn[i] / (core->noise[i] + 0.0001f) - 1.0f : 0.0f;
        // Leans 98% on the previous block's cleaned ratio, which keeps gains from flickering. With
        // s = 1 and overdrive 1.5 the gain is 1 / 2.5 = 0.4; with s = 0 it is the floor.
        const float s = 0.98f * prev + 0.02f * cur;
        float g = std::clamp(s / (core->overdrive + s), core->gain_floor, 1.0f);
        if (startup) {
            const float g2 =
                std::clamp((core->startup_magn[i] - core->overdrive * core->model_noise[i]) /
                               (core->startup_magn[i] + 0.0001f),
                           core->gain_floor, 1.0f);
            // Moves from the model-based gain to the regular one: at block 5 the regular gain
            // counts 5/25 and the other 20/25.
            g = (g * static_cast<float>(block_index) +
                 g2 * static_cast<float>(kNsStartupShort - block_index)) /
                static_cast<float>(kNsStartupShort);
        }
        // A non-finite gain (from an overflowing estimate) would poison every later block.
        if (!std::isfinite(g)) g = 1.0f;
        core->gain[i] = g;
        real[i] *= g;
        imag[i] *= g;
    }
    std::copy(magn, magn + magn_len, core->prev_magn_process);
    // UpdateNoise and both ratio computations take this as the previous noise, so the analysis
    // recursion advances only if this call runs between two analyses.
    std::copy(core->noise, core->noise + magn_len, core->noise_prev);

    const size_t last = magn_len - 1;
    float time[kNsMaxAnaLen];
    time[0] = real[0];
    time[1] = real[last];
    for (size_t i = 1; i < last; ++i) {
        time[2 * i] = real[i];
        time[2 * i + 1] = imag[i];
    }
    rdft(core->ana_len, -1, time, core->fft_ip, core->fft_w);
    // The inverse transform is unscaled and returns ana_len / 2 times the signal.
    const float scale = 2.0f / static_cast<float>(core->ana_len);
    float energy2 = 0.0f;
    for (size_t i = 0; i < core->ana_len; ++i) {
        time[i] *= scale;
        energy2 += time[i] * time[i];
    }

    float factor = 1.0f;
    if (core->gain_map == 1 && block_index > kNsStartupLong) {
        // Ratio of output to input amplitude. At r = 0.8, f1 = 1.39 would overshoot, so it becomes
        // 1 / 0.8 = 1.25; at r = 0.2, f2 = 1 - 0.3 * 0.3 = 0.91. The speech prior then weighs the
        // boost against the cut.
        float r = std::sqrt(energy2 / (energy1 + 1.0f));
        float f1 = 1.0f;
        float f2 = 1.0f;
        if (r > 0.5f) {
            f1 = 1.0f + 1.3f * (r - 0.5f);
            if (r * f1 > 1.0f) f1 = 1.0f / r;
        }
        if (r < 0.5f) {
            r = std::max(r, core->gain_floor);
            f2 = 1.0f - 0.3f * (0.5f - r);
        }
        const float p = core->speech_prior;
        factor = p * f1 + (1.0f - p) * f2;
    }

    for (size_t i = 0; i < core->ana_len; ++i) {
        core->synth_buf[i] += factor * core->window[i] * time[i];
    }
    for (size_t j = 0; j < block; ++j) out[0][j] = Clamp16(core->synth_buf[j]);
    // The first block_len samples have received all their overlapping parts and were just output;
    // the rest waits for the next block.
    NsBufferUpdate(*core, core->synth_buf, nullptr);

    if (num_bands >= 2) {
        const size_t d = magn_len / 4;
        float sum = 0.0f;
        // With 257 bins, d = 64 and the sum runs over bins 192 to 255, leaving out the topmost
        // bin.
        for (size_t i = magn_len - d - 1; i <= magn_len - 2; ++i) sum += core->gain[i];
        const float g_hb = sum / static_cast<float>(d);
        for (size_t k = 1; k < num_bands; ++k) {
            for (size_t j = 0; j < block; ++j) {
                out[k][j] = Clamp16(g_hb * core->high_band_buf[k - 1][j]);
            }
        }
    }
}

}  // namespace zanfo_apm
