#pragma once
// The per-instance engine of the echo canceller. Far-end blocks of 128 samples are buffered in a
// ring of 100 blocks; near-end frames of 160 samples per band (at most 3 bands, the low band at
// 8 or 16 kHz) are cut into 128-sample blocks (frames 1, 2, 3 one block each, frame 4 two), and
// every block goes through a linear stage (the core's own partitioned-block frequency-domain
// filter of 12 or 42 partitions, or the speex canceller of SpeexEchoState.h), one residual-echo
// suppressor chosen by nlpmode (AecSuppressors.h), level metrics and optional raw PCM dumps. The
// output frames are the processed blocks delayed by 96 samples. Higher bands are not filtered;
// the suppressor scales them by a gain from the low band.
//
// Results: 0 for success; -1 with one line in the voice-processing log for a refusal (null
// pointers, nlpmode outside 0..6, a band count other than the rate's, sample counts not a
// multiple of 160, switches other than 0 and 1, rates other than 8, 16, 32 and 48 kHz), nothing
// changed. The speex canceller answers its own requests (partition counts outside 2..42: -1).
// Ownership: aec_core_create allocates the core with its far ring and its two speex states and
// returns null (nothing kept) when any of them cannot be made; aec_core_free releases all of it
// (AecCorePtr for C++ owners). No call allocates after creation except the dump files.
// Thread contract: one core, one thread at a time, no locks. The kernel table is filled once,
// on the first creation from any thread, and only read afterwards; the dump counter is an atomic
// that only grows, so every set of dump files of the process has its own names.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/dsp/RingBuffer.h"
#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/aec/AecSpectra.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"

namespace zanfo_apm {

constexpr int32_t kAecFrameLength = 160;
constexpr int32_t kAecMaxBands = 3;
constexpr int32_t kAecFarBufferBlocks = 100;
constexpr int32_t kAecCarryLength = 96;
constexpr int32_t kAecOutputLength = 256;
constexpr int32_t kAecNormalPartitions = 12;
constexpr int32_t kAecSpeexFilterLength = kAecMaxPartitions * kAecBlockLength;  // 5376
constexpr int32_t kAecFarBurstBudget = 150;

// Block means of a power: a frame level over 5 blocks and an average level over 51 frame levels,
// and the smallest positive frame level (1e17 after a reset, slowly raised while not beaten).
struct PowerLevel {
    BlockMean framelevel;
    BlockMean averagelevel;
    float minlevel;
};

struct EchoStats {
    float instant;
    float average;
    float min;
    float max;
    float sum;
    float hisum;
    float himean;
    uint64_t counter;
    uint64_t hicounter;
};

struct DivergentFilterFraction {
    uint64_t count;
    uint64_t occurrence;
    float fraction;  // -1 until the first window of 50 observations completes
};

// The ring of far-end blocks (128 floats each).
struct BlockBuffer {
    RingBufferPtr buffer_;
};

struct DumpFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using AecDumpFile = std::unique_ptr<std::FILE, DumpFileCloser>;

struct AecCore {
    CoherenceState coherence;
    int32_t knownDelay;
    int32_t delay_estimate_counter;

    float near_carry[kAecMaxBands][kAecCarryLength];
    uint32_t near_carry_count;
    float output[kAecMaxBands][kAecOutputLength];
    uint32_t output_count;
    float error_buffer[kAecFftLength];  // previous and current linear output
    float previous_near[kAecMaxBands][kAecBlockLength];

    float far_power[kAecBins];
    float near_power[kAecBins];
    float noise_floor[kAecBins];
    float initial_noise_floor[kAecBins];
    int32_t noise_uses_floor;  // 0: the initial floor is the noise power, 1: the running floor

    float far_spectra[2][kAecPartitionFloats];
    float filter_spectra[2][kAecPartitionFloats];
    float windowed_far[kAecMaxPartitions][2][kAecBins];  // newest in slot 0

    float feedback_min;
    float local_feedback_min;
    float far_coherence_min;
    int32_t new_min_flag;
    int32_t min_counter;
    float overdrive_target[3];
    float overdrive_smoothed[3];

    int32_t nlpmode;
    float overlap[kAecBlockLength];
    int32_t partition_delay_index;  // -1 until the first measurement
    int16_t near_state;
    int16_t echo_state;
    int16_t divergence_state;
    int32_t newest_slot;

    BlockBuffer far_buffer;
    int32_t system_delay;
    int32_t mult;
    int32_t sample_rate;
    uint32_t num_bands;
    uint32_t seed;
    float step_size;
    float error_threshold;
    int32_t noise_counter;

    FftTable work;  // the 256-point transform's work areas

    PowerLevel far_level;
    PowerLevel near_level;
    PowerLevel linout_level;
    PowerLevel nlpout_level;
    int32_t metrics_mode;
    int32_t state_counter;
    EchoStats erl;
    EchoStats erle;
    EchoStats a_nlp;
    DivergentFilterFraction divergent_filter_fraction;

    int32_t delay_logging;
    int32_t delay_agnostic;
    int32_t extended_filter;
    uint8_t refine_filter;
    int32_t num_partitions;
    int32_t extreme_divergence;
    int32_t enable_speex;

    SpeexEchoStatePtr speex_echo;
    SpeexPreprocessPtr speex_preprocess;

    float low_band_gain_mean;
    float far_level_smoother;   // m0
    float echo_level_smoother;  // m1
    int32_t burst_budget;
    int32_t hold_counter;
    int32_t budget_expired;
    int16_t suppressed_level;  // L1
    int16_t second_level;      // L2
    int32_t far_buffer_free;

    int32_t dump_enabled;
    int32_t dump_counter;  // the number in the names of this core's dump files

    float echo_magnitude[kAecBins];   // S1
    float near_magnitude[kAecBins];   // A1
    float error_magnitude[kAecBins];  // S2
    float gain_b[kAecBins];           // GB
    float gain_c[kAecBins];           // GC
    float gain_d[kAecBins];           // GD
    float echo_loss[kAecBins];        // Q
    float echo_loss_mean;

    int32_t audio_device_mode;

    AecDumpFile near_file;
    AecDumpFile far_file;
    AecDumpFile out_file;
};

// The noise power the suppressors add comfort noise from.
inline const float* aec_core_noise_power(const AecCore* core) {
    return core->noise_uses_floor ? core->noise_floor : core->initial_noise_floor;
}

// A new core at 16000 Hz (not yet initialised), or null with one log line when the far ring or a
// speex state cannot be made. The instance index only names the core in log lines.
AecCore* aec_core_create(int32_t instance);
// Closes the dump files and frees everything; null allowed.
void aec_core_free(AecCore* core);
// Resets every running value for 8000, 16000, 32000 or 48000 Hz (others: -1, logged); keeps the
// switches delay_agnostic, extended_filter, refine_filter, the dump switch and the device mode.
int32_t aec_core_init(AecCore* core, int32_t sample_rate);

// Stores one far block of 128 floats; a full ring is emptied first.
int32_t aec_core_buffer_far_block(AecCore* core, const float* far);
// Moves the far read position by `blocks` (negative: re-read older blocks); the blocks moved.
int32_t aec_core_move_far_read(AecCore* core, int32_t blocks);
// Whole 160-sample frames of `bands` bands: n samples of near[b] in, n samples of out[b] out.
int32_t aec_core_process_frames(AecCore* core, const float* const* near, int32_t bands, int32_t n,
                                int32_t known_delay, float* const* out);
// One block: the extended far block (previous and current far block), the near blocks of the
// core's bands in, the output blocks out.
void aec_core_process_block(AecCore* core, const float far[kAecFftLength],
                            const float near[][kAecBlockLength], float out[][kAecBlockLength]);

int32_t aec_core_get_echo_stats(const AecCore* core, EchoStats* erl, EchoStats* erle,
                                EchoStats* a_nlp, float* divergent_fraction);
// nlpmode 0..6, metrics 0 or 1, delay logging 0 or 1; the speex canceller's answer to the mode.
int32_t aec_core_set_config(AecCore* core, int32_t nlpmode, int32_t metrics_mode,
                            int32_t delay_logging);
int32_t aec_core_enable_speex(AecCore* core, int32_t enable);
int32_t aec_core_set_delay_agnostic(AecCore* core, int32_t enable);
int32_t aec_core_delay_agnostic(const AecCore* core);
int32_t aec_core_set_refine_filter(AecCore* core, int32_t enable);
int32_t aec_core_set_extended_filter(AecCore* core, int32_t enable);
int32_t aec_core_extended_filter(const AecCore* core);
int32_t aec_core_system_delay(const AecCore* core);
int32_t aec_core_set_system_delay(AecCore* core, int32_t delay);
int32_t aec_core_reinit_far_buffer(AecCore* core);
int32_t aec_core_reset_echo_budget(AecCore* core);
// The speex canceller's partition count, 2..42 (others refused by the canceller).
int32_t aec_core_set_speex_partitions(AecCore* core, int32_t count);
int32_t aec_core_set_audio_device_mode(AecCore* core, int32_t mode);
// Switches dumping; with enable, opens a new set of three files under the Documents folder when
// none is open (reset reopens an open set under the same names).
int32_t aec_core_enable_dumps(AecCore* core, int32_t enable, int32_t reset);
int32_t aec_core_reset_dumps(AecCore* core);
// Unread far blocks.
int32_t aec_block_buffer_size(const AecCore* core);

// Clears the statistics and levels of the metrics.
void aec_core_init_metrics(AecCore* core);

struct AecCoreDeleter {
    void operator()(AecCore* core) const { aec_core_free(core); }
};
using AecCorePtr = std::unique_ptr<AecCore, AecCoreDeleter>;

}  // namespace zanfo_apm
