#pragma once
// The values that the residual-echo estimator of the speex path keeps inside the echo canceller's
// state (SpeexEchoState.h): activity flags and counters, correlations, smoothed spectra of 129
// bins (bins 0..128 of the 256-point packed transform), return-loss smoothers, the residual
// maximum, the last estimate and the noise floor. The canceller's reset calls
// speex_residual_estimator_clear; everything else here keeps its value from creation on.
// Thread contract: part of its canceller's state, used on that state's thread only.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kSpeexEstimatorBins = 129;
inline constexpr int32_t kSpeexEstimatorHistory = 256;

struct SpeexResidualEstimatorState {
    int32_t far_active;               // far-activity flag
    int32_t far_active_prev;          // previous far-activity flag
    int32_t far_onset_count;          // 9-block counter after the far end became active
    float cyd;                        // smoothed correlation of echo estimate and near
    float cyo;                        // smoothed correlation of echo estimate and output
    float H[kSpeexEstimatorHistory];  // absolute reference history
    // Smoothed spectra (cleared by the canceller's reset).
    float psd_near[kSpeexEstimatorBins];
    float psd_out[kSpeexEstimatorBins];
    float psd_ref[kSpeexEstimatorBins];
    float cross_near_ref_re[kSpeexEstimatorBins];
    float cross_near_ref_im[kSpeexEstimatorBins];
    float cross_out_ref_re[kSpeexEstimatorBins];
    float cross_out_ref_im[kSpeexEstimatorBins];
    float psd_clean[kSpeexEstimatorBins];
    float psd_clean_ref[kSpeexEstimatorBins];
    float cross_clean_ref_re[kSpeexEstimatorBins];
    float cross_clean_ref_im[kSpeexEstimatorBins];
    // Return-loss smoothers: low band A, B with sums a1, a2; full band C, F with c1, c2.
    float low_a[kSpeexEstimatorBins];
    float low_b[kSpeexEstimatorBins];
    float a1, a2;
    float full_c[kSpeexEstimatorBins];
    float full_f[kSpeexEstimatorBins];
    float c1, c2;
    float residual_max[kSpeexEstimatorBins];   // V: decaying residual maximum
    float last_estimate[kSpeexEstimatorBins];  // U
    float floor_accumulator;
    float noise_floor_db;
    int32_t near_count;  // 0..20
    int32_t near_flag;
    int32_t double_talk_count;
    int32_t mode3_count;
    float prev_rho1, prev_mos, prev_rho2, prev_mds;  // the previous decision values
    int32_t forced_limit_count;                      // below 250
};

// Zeroes the smoothed spectra, the correlations and the forced-limit counter.
void speex_residual_estimator_clear(SpeexResidualEstimatorState* est);

}  // namespace zanfo_apm
