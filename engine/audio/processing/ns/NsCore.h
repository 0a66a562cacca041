#pragma once
// The spectral noise suppressor of one capture channel, in the manner of WebRTC's floating-point
// suppressor: three quantile noise estimators (and a second estimate refreshed only in quiet
// blocks), a speech probability from the likelihood ratio, spectral flatness and spectral
// difference, a decision-directed Wiener gain, and windowed overlap-add.
// Blocks: 160 samples at 8000 Hz (256-point transform); above, 320 samples per band (512 points)
// or, after NsCore_SetFrameMode(0), 160 (256 points). Band 0 goes through the transform; bands 1
// and 2 are scaled by the mean gain of the upper quarter of band 0's spectrum and delayed like it,
// by ana_len - block_len samples. Signals are floats in 16-bit scale; outputs are clamped to it.
// Policies: 0 and 3 strong (overdrive 1.5, floor 0.045), 1 mild with a noise estimate that is
// cleared after 125 net blocks of music, 2 the music mode, whose noise basis is the quiet-block
// estimate (frozen while the music flag is set).
// Refusals: NsCore_Init and NsCore_SetPolicy return -1 (null record, rate or policy out of
// range) with nothing changed; the other calls ignore a null record, null signals, a band count
// outside 1..3 or a record that was never initialised. No call logs.
// Ownership: NsCore_Create allocates (null when memory is short), NsCore_Free frees (NsCorePtr for
// C++ owners). Nothing allocates after creation.
// Thread contract: one owner, one thread at a time per record.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zanfo_apm {

constexpr size_t kNsMaxAnaLen = 512;
constexpr size_t kNsMaxMagnLen = kNsMaxAnaLen / 2 + 1;  // 257
constexpr size_t kNsMaxBlockLen = 320;
constexpr size_t kNsMaxBands = 3;
constexpr size_t kNsHistogramBins = 1000;
constexpr int32_t kNsStartupShort = 25;  // blocks blending the parametric noise model
constexpr int32_t kNsStartupLong = 50;   // blocks before the quantile estimate is refreshed
constexpr int32_t kNsMusicResetBlocks = 125;

// The thresholds and limits of the feature parameter extraction.
struct NsFeatureParams {
    float bin_size_lrt;
    float bin_size_flat;
    float bin_size_diff;
    float range_avg_lrt;
    float factor1;  // LRT and difference thresholds
    float factor2;  // flatness threshold
    float thres_pos_flat;
    float limit_spacing_flat;
    float limit_spacing_diff;
    float limit_weights_flat;
    float limit_weights_diff;
    float thres_fluct_lrt;
    float max_lrt;
    float min_lrt;
    float max_flat;
    float min_flat;
    float max_diff;
    float min_diff;
    int32_t thres_weight_flat;
    int32_t thres_weight_diff;
};

struct NsCore {
    uint32_t rate;
    uint64_t block_len;
    uint64_t read_offset;
    uint64_t ana_len;
    uint64_t magn_len;
    int32_t policy;
    float window[kNsMaxAnaLen];
    float analysis_buf[kNsMaxAnaLen];
    float data_buf[kNsMaxAnaLen];
    float synth_buf[kNsMaxAnaLen];
    int32_t init_flag;
    float density[3 * kNsMaxMagnLen];
    float log_quantile[3 * kNsMaxMagnLen];
    float quantile[kNsMaxMagnLen];
    float quantile_quiet[kNsMaxMagnLen];  // refreshed in quiet blocks only; kept by NsCore_Init
    int32_t counter[3];
    int32_t updates;
    float gain[kNsMaxMagnLen];
    float overdrive;
    float gain_floor;
    int32_t gain_map;
    size_t fft_ip[256];
    float fft_w[256];
    int32_t music_mode;
    int32_t block_index;      // analysed blocks - 1
    int32_t model_update[4];  // flag, window length, 0, countdown
    float prior_model[7];     // thresholds LRT, flatness, flatness sign, difference; weights
    float noise[kNsMaxMagnLen];
    float noise_prev[kNsMaxMagnLen];
    float prev_magn_analysis[kNsMaxMagnLen];
    float prev_magn_process[kNsMaxMagnLen];
    float lrt_avg[kNsMaxMagnLen];
    float speech_prior;
    float features[7];  // flatness, 0, 0, mean log LRT, difference, its normaliser, energy sum
    float pause_magn[kNsMaxMagnLen];
    float signal_energy;
    float sum_magn;
    float white_level;
    float startup_magn[kNsMaxMagnLen];
    float pink_num;
    float pink_exp;
    float model_noise[kNsMaxMagnLen];
    NsFeatureParams feature_params;
    int32_t hist_lrt[kNsHistogramBins];
    int32_t hist_flatness[kNsHistogramBins];
    int32_t hist_diff[kNsHistogramBins];
    float speech_prob[kNsMaxMagnLen];
    float high_band_buf[kNsMaxBands - 1][kNsMaxAnaLen];
    int32_t music_reset_count;  // kept by NsCore_Init
};

// A zero-filled record, or null when memory is short.
NsCore* NsCore_Create();
void NsCore_Free(NsCore* core);
// 0, or -1 for a null record or a rate other than 8000, 16000, 32000, 48000. Leaves the core in
// 20 ms blocks, policy 0.
int32_t NsCore_Init(NsCore* core, uint32_t rate);
// 0, or -1 for a null record or a policy above 3 (nothing changes).
int32_t NsCore_SetPolicy(NsCore* core, uint32_t policy);
// The policy; -1 for a null record.
int32_t NsCore_GetPolicy(const NsCore* core);
// Above 8000 Hz: nonzero selects 320-sample blocks, 0 selects 160; histories are kept.
void NsCore_SetFrameMode(NsCore* core, int32_t mode20);
// One block of block_len samples of band 0: noise estimate and speech probability. A block of
// digital silence changes nothing.
void NsCore_Analyze(NsCore* core, const float* band0, uint32_t level_decision, uint32_t music_flag,
                    uint32_t music_now);
// One block of block_len samples per band (1 to 3 bands) into `out` (may equal `in`).
void NsCore_Process(NsCore* core, const float* const* in, size_t num_bands, float* const* out);

struct NsCoreDeleter {
    void operator()(NsCore* core) const { NsCore_Free(core); }
};
using NsCorePtr = std::unique_ptr<NsCore, NsCoreDeleter>;

}  // namespace zanfo_apm
