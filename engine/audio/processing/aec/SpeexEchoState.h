#pragma once
// The linear echo canceller of the speex path: a multi-delay-block frequency-domain adaptive
// filter with one adaptive filter, on 128-sample blocks of 16-bit PCM at 16 kHz (one microphone,
// one loudspeaker). Each block pre-emphasises near and far (0.9), filters the far spectra of the
// last M blocks, subtracts the echo estimate, de-emphasises the error into the output, and adapts
// with a step size per bin from the leak estimate and the residual-to-error ratio. It keeps for
// the echo canceller core the raw near and far histories, the echo estimate (R, before and after
// de-emphasis and rounding), the output and the pre-emphasised far history (two blocks each,
// current block second), and writes the index of its strongest partition through the delay
// argument. Storage is fixed at creation for kSpeexEchoMaxPartitions partitions; request
// kSpeexEchoSetPartitions may lower M to 2..that capacity.
// Results: 0, or -1 with one line in the voice-processing log for a refused request or argument
// (nothing changed). Divergence (2000 counts: +1 per block whose error exceeds the near energy,
// +50 per block with invalid energies, which outputs silence, keeps a zero echo estimate for
// that block in the histories and leaves the leak estimate as it was) resets the canceller and
// logs the reset number and the recorded partition index.
// Ownership: speex_echo_state_init_mc allocates the state, speex_echo_state_destroy frees it
// (SpeexEchoStatePtr for C++ owners). No call allocates after creation.
// Thread contract: one state, one thread; the kernel table (MdfKernels.h) is process-wide and
// read-only after its first use.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/processing/aec/SpeexFft.h"
#include "engine/audio/processing/aec/SpeexResidualEstimatorState.h"

namespace zanfo_apm {

inline constexpr int32_t kSpeexEchoFrame = 128;                   // N
inline constexpr int32_t kSpeexEchoWindow = 2 * kSpeexEchoFrame;  // W
inline constexpr int32_t kSpeexEchoBins = kSpeexEchoFrame + 1;
inline constexpr int32_t kSpeexEchoMaxPartitions = 42;
inline constexpr int32_t kSpeexEchoBurstBudget = 150;

// Control requests of speex_echo_ctl, with the type that `value` points to.
inline constexpr int32_t kSpeexEchoGetFrameSize = 3;             // int32
inline constexpr int32_t kSpeexEchoSetSamplingRate = 24;         // int32, 8000..48000
inline constexpr int32_t kSpeexEchoGetSamplingRate = 25;         // int32
inline constexpr int32_t kSpeexEchoGetImpulseResponseSize = 27;  // int32: N * M
inline constexpr int32_t kSpeexEchoGetImpulseResponse = 29;      // int32[N * M]
inline constexpr int32_t kSpeexEchoGetLeakEstimate = 30;         // float
inline constexpr int32_t kSpeexEchoGetResetFlag = 31;            // int16
inline constexpr int32_t kSpeexEchoGetAdapted = 32;              // int16
inline constexpr int32_t kSpeexEchoGetDelayIndex = 33;           // int32
inline constexpr int32_t kSpeexEchoGetResetCount = 34;           // int32
inline constexpr int32_t kSpeexEchoGetFarHistory = 35;           // float*: address of `x`
inline constexpr int32_t kSpeexEchoSetPartitions = 36;    // int32, 2..kSpeexEchoMaxPartitions
inline constexpr int32_t kSpeexEchoSetBurstBudget = 37;   // int32
inline constexpr int32_t kSpeexEchoGetBurstExpired = 38;  // int32
inline constexpr int32_t kSpeexEchoSetNlpMode = 39;       // int32, 0..6
inline constexpr int32_t kSpeexEchoSetDeviceMode = 40;    // int32

struct SpeexEchoState {
    int32_t frame_size;    // N
    int32_t window_size;   // W
    int32_t M;             // partitions in use
    int32_t cancel_count;  // blocks since the last reset
    int32_t adapted;
    int32_t divergence_count;
    int32_t microphones, loudspeakers, sampling_rate;
    float spec_average;  // a = N / rate
    float beta0;         // 2N / rate
    float beta_max;      // N / (2 rate)
    float sum_adapt;
    float leak_estimate;  // lambda

    float near_history[2 * kSpeexEchoFrame];  // raw near, previous block then current
    float e[kSpeexEchoWindow];                // error buffer
    float far_history[2 * kSpeexEchoFrame];   // raw far
    float echo_history[2 * kSpeexEchoFrame];  // R: echo estimate (pre-emphasis domain)
    float echo_rounded[2 * kSpeexEchoFrame];  // de-emphasised, rounded, saturated echo estimate
    float out_history[2 * kSpeexEchoFrame];   // 16-bit output samples
    float x[kSpeexEchoWindow];                // P: pre-emphasised far history
    float X[(kSpeexEchoMaxPartitions + 1) * kSpeexEchoWindow];  // far spectra, newest first
    float input[kSpeexEchoFrame];                               // d': pre-emphasised near block
    float y[kSpeexEchoWindow];                                  // echo estimate
    float Y[kSpeexEchoWindow];                                  // echo spectrum
    float E[kSpeexEchoWindow];                                  // error spectrum
    float PHI[kSpeexEchoWindow];                                // gradient
    float W[kSpeexEchoMaxPartitions * kSpeexEchoWindow];        // adaptive filter
    float work[kSpeexEchoWindow];
    float power[kSpeexEchoBins];    // smoothed far power P
    float power_1[kSpeexEchoBins];  // step weights mu
    float Rf[kSpeexEchoBins];       // error power
    float Yf[kSpeexEchoBins];       // echo power
    float Xf[kSpeexEchoBins];       // far power
    float Eh[kSpeexEchoBins];       // smoothed Rf
    float Yh[kSpeexEchoBins];       // smoothed Yf
    float window[kSpeexEchoWindow];
    float prop[kSpeexEchoMaxPartitions];  // proportionate weights p

    float spec_pey, spec_pyy;                    // sPey, sPyy
    float mem_far, mem_near, mem_out, mem_echo;  // pre-/de-emphasis memories
    float preemph;
    SpeexFft fft;   // the packed transform over kissfft (W points)
    FftTable rdft;  // rdft_forward / rdft_inverse (W points)

    int32_t reset_flag;
    int32_t reset_count;
    int32_t delay_index;  // partition index recorded at the end of the last block; -1 at first
    float burst_level;
    int32_t burst_budget;
    int32_t burst_hold;
    int32_t burst_expired;

    SpeexResidualEstimatorState estimator;
    Envelope envelope;
    LevelVad vad;
    int32_t nlp_mode;
    int32_t device_mode;
};

// frame_size must be kSpeexEchoFrame; M = (filter_length + N - 1) / N must lie in
// 2..kSpeexEchoMaxPartitions (128 and 5376 give 42); one microphone and one loudspeaker. Null
// (logged) otherwise or when memory is short. The state starts as after a reset, except that the
// leak estimate is 0 until the first reset.
SpeexEchoState* speex_echo_state_init_mc(int32_t frame_size, int32_t filter_length,
                                         int32_t microphones, int32_t loudspeakers);
// Clears the adaptive state (filter, far spectra, powers, step weights, leak 1, budget 150, the
// estimator's smoothed spectra); the histories, the envelope, the VAD and the recorded delay index
// stay. Null is logged and ignored.
void speex_echo_state_reset(SpeexEchoState* st);
// Frees the state; null allowed.
void speex_echo_state_destroy(SpeexEchoState* st);

// One block of N samples each; `out` may alias `near`. `delay_index` (may be null) receives the
// index of the partition with the largest norm. -1 (logged) for null arguments.
int32_t speex_echo_cancellation(SpeexEchoState* st, const int16_t* near, const int16_t* far,
                                int16_t* out, int32_t* delay_index);

// Residual echo power of bins 0..N for the preprocessor, on the scale of the preprocessor's own
// spectrum of the output (the packed transform of W points, de-emphasised domain): the spectrum
// of 1.5 times the de-emphasised echo history (five times the far history before adaptation),
// weighted by the leak estimate and the echo's correlations with near and output. Also stores
// those correlations for the estimator; reads the state only otherwise. 0, or -1 (logged) for
// null arguments.
int32_t speex_echo_get_residual(SpeexEchoState* st, float* residual);

// Copies R into a and the rounded echo history into b (W floats each; either may be null).
int32_t aec_get_echo_blocks(const SpeexEchoState* st, float* a, float* b);

// The requests above. 0; -1 with a log line for an unknown request, a null state or value, or a
// value out of range (nothing changed).
int32_t speex_echo_ctl(SpeexEchoState* st, int32_t request, void* value);

struct SpeexEchoStateDeleter {
    void operator()(SpeexEchoState* st) const { speex_echo_state_destroy(st); }
};
using SpeexEchoStatePtr = std::unique_ptr<SpeexEchoState, SpeexEchoStateDeleter>;

}  // namespace zanfo_apm
