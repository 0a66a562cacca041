#pragma once
// The echo-cancellation front end between the canceller wrapper and the canceller core
// (AecCore.h). Far-end band frames of 80 or 160 floats are cut into 128-sample blocks for the
// core while the core's system delay (far samples buffered ahead of the near end) is kept; near
// frames turn the reported delay into the core's known delay (normal mode with a start-up phase,
// or extended-filter mode) and run the core. At 8 kHz two 80-sample frames are paired into one
// 160-sample core frame, so the output is one frame late. Optional skew compensation
// (SkewResampler.h); a far backlog that grows by 21 frames in 500 restarts far buffering.
// Results: 0; 12000 unspecified error, 12002 not initialised, 12003 null pointer, 12004 bad
// parameter, each with one line in the voice-processing log and nothing changed; the warning
// 12050 (reported delay outside 0..500 ms) comes with a processed frame.
// Ownership: EchoCancellation_Create allocates everything (null, nothing kept, when any part
// cannot be made); EchoCancellation_Free releases it (EchoCancellationPtr for C++ owners). No
// call allocates afterwards. Thread contract: one instance, one thread at a time; no shared
// state between instances.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/RingBuffer.h"
#include "engine/audio/processing/aec/AecCore.h"
#include "engine/audio/processing/aec/SkewResampler.h"

namespace zanfo_apm {

inline constexpr int32_t kEcUnspecifiedError = 12000;
inline constexpr int32_t kEcUninitError = 12002;
inline constexpr int32_t kEcNullPointerError = 12003;
inline constexpr int32_t kEcBadParameterError = 12004;
inline constexpr int32_t kEcBadParameterWarning = 12050;

inline constexpr int32_t kEcInitFlag = 42;
inline constexpr int32_t kEcFarPreBufferSize = 896;
inline constexpr int32_t kEcPairingRingSize = 480;
inline constexpr int32_t kEcStartupBlocksLimit = 62;
inline constexpr int32_t kEcFixedDelayMs = 10;
inline constexpr int32_t kEcMaxTrustedDelayMs = 500;
inline constexpr int32_t kEcPeakFrames = 500;
inline constexpr int32_t kEcBacklogGrowth = 21;

struct AecConfig {
    int16_t nlpMode;        // 0..6
    int16_t skewMode;       // 0 or 1
    int16_t metricsMode;    // 0 or 1
    int32_t delay_logging;  // 0 or 1
};

struct AecLevel {
    int32_t instant;
    int32_t average;
    int32_t max;
    int32_t min;
};

struct AecMetrics {
    AecLevel rerl;
    AecLevel erl;
    AecLevel erle;
    AecLevel aNlp;
    float divergent_filter_fraction;
};

struct EchoCancellationStatus {
    int16_t delay_index;   // the core's partition delay index
    int32_t unused_delay;  // -1
    float core_constant;   // stays 0
    int32_t echo_state;
    float low_band_gain_mean;
    int32_t unwritten;
    int32_t speex_reset_count;
    AecMetrics metrics;
    int32_t delay_logging;
    int32_t delay_agnostic;
    int32_t extended_filter;
    uint8_t refine_filter;
    int32_t num_partitions;
    int32_t extreme_divergence;
    int32_t enable_speex;
    int16_t out_peak;
    int32_t far_backlog;  // far_frames - proc_frames
    int32_t far_buffer_free;
    int32_t unused_tail;  // -1
    float echo_loss_mean;
    int32_t budget_expired;
};

struct EchoCancellation {
    int32_t samp_freq;
    int32_t split_freq;
    int32_t device_freq;
    float samp_factor;
    int16_t skew_mode;
    int32_t buf_size_start;
    int32_t knownDelay;
    int32_t rate_factor;
    int16_t init_flag;
    int16_t stable_count;
    int32_t stable_sum;
    int16_t first_delay_ms;
    int16_t check_count;
    int16_t reported_delay_ms;
    int16_t filt_delay;
    int32_t delay_change_count;
    int32_t in_startup;
    int32_t check_buf_size;
    int16_t last_delay_diff;
    SkewResamplerPtr resampler;
    int32_t skew_frames;
    int32_t resample_on;
    float skew;
    RingBufferPtr far_pre_buf;
    int32_t far_started;
    AecCorePtr core;
    int16_t out_peak;
    int32_t running_peak;  // of this instance, over the current 500 frames
    int32_t peak_frames;
    int32_t far_frames;
    int32_t proc_frames;
    int32_t last_backlog;
    RingBufferPtr near_ring_8k;
    RingBufferPtr out_ring_8k;
    float* out_bands[kAecMaxBands];
    float* near_bands[kAecMaxBands];
    float band_storage[2 * kAecMaxBands][kAecFrameLength];
    float far_scratch[SkewResamplerMaxOutput(kAecFrameLength)];
    int16_t peak_scratch[kAecFrameLength];
};

EchoCancellation* EchoCancellation_Create();
void EchoCancellation_Free(EchoCancellation* inst);
// samp_freq 8000, 16000, 32000 or 48000; device_freq 1..96000 (both checked before anything
// is stored).
int32_t EchoCancellation_Init(EchoCancellation* inst, int32_t samp_freq, int32_t device_freq);
int32_t EchoCancellation_set_config(EchoCancellation* inst, AecConfig config,
                                    int32_t delay_logging);
// One far frame of 80 or 160 samples.
int32_t EchoCancellation_BufferFarend(EchoCancellation* inst, const float* far, size_t n);
// One near frame of n (80 or 160) samples per band in the instance's band count; the reported
// delay in ms; the raw skew value (skew mode 1).
int32_t EchoCancellation_Process(EchoCancellation* inst, const float* const* near, size_t bands,
                                 float* const* out, size_t n, int16_t delay_ms, int32_t skew);
int32_t EchoCancellation_GetMetrics(EchoCancellation* inst, AecMetrics* metrics);
// 0, or -1 (logged) for null pointers.
int32_t EchoCancellation_GetStatus(EchoCancellation* inst, EchoCancellationStatus* status);

// Switches passed to the core as 0 or 1 (any non-zero value is on); 0, or -1 (logged) for a
// null instance.
int32_t EchoCancellation_EnableSpeex(EchoCancellation* inst, int32_t value);
int32_t EchoCancellation_EnableExtendedFilter(EchoCancellation* inst, int32_t value);
int32_t EchoCancellation_EnableDelayAgnostic(EchoCancellation* inst, int32_t value);
int32_t EchoCancellation_EnableRefinedFilter(EchoCancellation* inst, int32_t value);
// Values passed to the core: 0, or the core's -1 (logged) for a null instance or a value it
// refuses (speex partitions outside 2..42).
int32_t EchoCancellation_SetSpeexPartitions(EchoCancellation* inst, int32_t value);
int32_t EchoCancellation_SetDeviceMode(EchoCancellation* inst, int32_t value);
int32_t EchoCancellation_ResetEchoBudget(EchoCancellation* inst);
// Far buffering starts again (the extended mode waits for far end).
int32_t EchoCancellation_ReInitFarendBuffer(EchoCancellation* inst);
int32_t EchoCancellation_EnableDump(EchoCancellation* inst, int32_t on, int32_t reinit);

struct EchoCancellationDeleter {
    void operator()(EchoCancellation* inst) const { EchoCancellation_Free(inst); }
};
using EchoCancellationPtr = std::unique_ptr<EchoCancellation, EchoCancellationDeleter>;

}  // namespace zanfo_apm
