// Creation, initialisation, configuration and frame handling of the echo canceller core
// (AecCore.h); the block itself is in AecCoreBlock.cpp, the dumps in AecCoreDumps.cpp.
#include "engine/audio/processing/aec/AecCore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecKernels.h"

namespace zanfo_apm {

namespace aec_core_detail {

constexpr const char* kSource = "aec_core_zanfo";

// The step size and threshold depend on refine_filter, extended_filter and sample_rate, so this
// has to run again whenever one of them changes. Refining only lowers the step, to 0.05; the
// threshold stays what it would be without it, for instance 2e-6 at 8 kHz with the normal filter.
void SetStepSize(AecCore* core) {
    if (core->refine_filter) {
        core->step_size = 0.05f;
        core->error_threshold =
            core->extended_filter ? 1e-6f : (core->sample_rate == 8000 ? 2e-6f : 1.5e-6f);
    } else if (core->extended_filter) {
        core->step_size = 0.4f;
        core->error_threshold = 1e-6f;
    } else if (core->sample_rate == 8000) {
        core->step_size = 0.6f;
        core->error_threshold = 2e-6f;
    } else {
        core->step_size = 0.5f;
        core->error_threshold = 1.5e-6f;
    }
}

void ResetPowerLevel(PowerLevel* level) {
    block_mean_init(&level->framelevel, 5);
    block_mean_init(&level->averagelevel, 51);
    // The minimum starts far above real levels so that the first measured one can replace it.
    level->minlevel = 1e17f;
}

void ResetStats(EchoStats* stats) {
    // Maximum and minimum start crossed, at -100 and 100, so that the first value within that
    // range sets both.
    stats->instant = -100.0f;
    stats->average = -100.0f;
    stats->max = -100.0f;
    stats->himean = -100.0f;
    stats->min = 100.0f;
    stats->sum = 0.0f;
    stats->hisum = 0.0f;
    stats->counter = 0;
    stats->hicounter = 0;
}

// Steps the read position back so that the two reads below give the previous and the current
// block: one block further when nothing new arrived, so the last two are used again.
void ExtractExtended(AecCore* core, float block[kAecFftLength]) {
    // With one new block the read position goes back one and forward two, so the net effect is to
    // consume that block. With none it goes back two and forward two, and stays where it was.
    RingBuffer* ring = core->far_buffer.buffer_.get();
    std::fill(block, block + kAecFftLength, 0.0f);
    if (RingBuffer_AvailableRead(ring) == 0) RingBuffer_MoveReadPtr(ring, -1);
    RingBuffer_MoveReadPtr(ring, -1);
    for (int32_t half = 0; half < 2; ++half) {
        float* dst = block + half * kAecBlockLength;
        void* stored = nullptr;
        // The ring may hand back a pointer into its own storage instead of filling dst, and then
        // the copy is made here. If a read fails, that half stays silent from the fill above.
        if (RingBuffer_Read(ring, &stored, dst, 1) == 1 && stored != dst) {
            std::memcpy(dst, stored, sizeof(float) * kAecBlockLength);
        }
    }
}

// The sign is checked first, since a negative count would turn into a large unsigned one.
bool ValidBands(const AecCore* core, int32_t bands) {
    return bands >= 1 && static_cast<uint32_t>(bands) == core->num_bands;
}

}  // namespace aec_core_detail

// Builds a core that the caller owns and gives back to aec_core_free. Until the release at the end
// a unique pointer holds it, so a failed step can simply return null. aec_core_init must follow
// before frames are processed: it sets the band layout and clears the signal state.
AecCore* aec_core_create(int32_t instance) {
    using aec_core_detail::kSource;
    std::unique_ptr<AecCore> core(new (std::nothrow) AecCore{});
    if (!core) {
        APM_LOG(kSource, "[core] no memory for core %d\n", instance);
        return nullptr;
    }
    core->sample_rate = 16000;
    core->divergent_filter_fraction.fraction = -1.0f;
    for (PowerLevel* level :
         {&core->far_level, &core->near_level, &core->linout_level, &core->nlpout_level}) {
        aec_core_detail::ResetPowerLevel(level);
    }
    core->far_buffer.buffer_ =
        RingBuffer_Create(kAecFarBufferBlocks, sizeof(float) * kAecBlockLength);
    if (!core->far_buffer.buffer_) {
        APM_LOG(kSource, "[core] core %d: the far-end ring cannot be made\n", instance);
        return nullptr;
    }
    RingBuffer_Init(core->far_buffer.buffer_.get());
    core->output_count = kAecCarryLength;
    // aec_core_init leaves extended_filter and refine_filter alone, so these two defaults last
    // until their setters are called.
    core->extended_filter = 1;
    core->refine_filter = 0;
    core->num_partitions = kAecNormalPartitions;
    core->nlpmode = 1;

    core->speex_echo.reset(speex_echo_state_init_mc(kAecBlockLength, kAecSpeexFilterLength, 1, 1));
    core->speex_preprocess.reset(speex_preprocess_state_init(kAecBlockLength, 16000));
    if (!core->speex_echo || !core->speex_preprocess) {
        APM_LOG(kSource, "[core] core %d: the speex stages cannot be made\n", instance);
        return nullptr;  // the unique pointers release what was made
    }
    // The preprocessor is tied to this echo state. aec_core_init resets the same object rather
    // than making a new one, so the link stays good; replacing the echo state would mean setting
    // it again.
    speex_preprocess_ctl(core->speex_preprocess.get(), kPreprocessSetEchoState,
                         core->speex_echo.get());
    // The control calls take the address of their argument, hence the local copy. The mode goes to
    // both speex stages so that they agree with the core.
    int32_t mode = core->nlpmode;
    speex_preprocess_ctl(core->speex_preprocess.get(), kPreprocessSetNlpMode, &mode);
    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetNlpMode, &mode);

    // The kernels are installed before a block can be processed; the result matters here only for
    // the log.
    switch (aec_kernels_install()) {
        case AecKernelSet::kSse2:
            APM_LOG(kSource, "[core] sse2\n");
            break;
        case AecKernelSet::kNeon:
            APM_LOG(kSource, "[core] neon\n");
            break;
        case AecKernelSet::kPlain:
            break;
    }
    rdft_table_init(&core->work, kAecFftLength);
    return core.release();
}

// Accepts null. Dump files are flushed and closed first so that the log line tells the truth; the
// rest goes with the unique pointer.
void aec_core_free(AecCore* core) {
    if (!core) return;
    if (core->dump_enabled) {
        for (AecDumpFile* file : {&core->far_file, &core->near_file, &core->out_file}) {
            if (*file) std::fflush(file->get());
            file->reset();
        }
        APM_LOG(aec_core_detail::kSource, "[core] dump files are closed, inner, %p.\n",
                static_cast<void*>(core));
    }
    // The unique pointers close any file left open and destroy the speex states and the ring.
    std::unique_ptr<AecCore> owned(core);
}

// Brings the core back to its starting state at a given rate. A refused rate returns before
// anything is changed. nlpmode, metrics_mode and enable_speex go back to their defaults, so
// aec_core_set_config and aec_core_enable_speex belong after this call; delay_agnostic,
// refine_filter, extended_filter and audio_device_mode are kept.
int32_t aec_core_init(AecCore* core, int32_t sample_rate) {
    using aec_core_detail::kSource;
    if (!core) {
        APM_LOG(kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 &&
        sample_rate != 48000) {
        APM_LOG(kSource, "[core] sample rate %d refused\n", sample_rate);
        return -1;
    }
    core->sample_rate = sample_rate;
    core->num_bands = sample_rate <= 16000 ? 1u : static_cast<uint32_t>(sample_rate / 16000);
    // With several bands the lowest one runs at 16 kHz, so 32000 and 48000 use the same factor 2
    // as 16000, and 8000 uses 1.
    core->mult = core->num_bands > 1 ? 2 : sample_rate / 8000;

    core->coherence = CoherenceState{};
    std::fill(core->coherence.sx, core->coherence.sx + kAecBins, 1.0f);
    std::fill(core->coherence.sd, core->coherence.sd + kAecBins, 1.0f);
    core->knownDelay = 0;
    core->delay_estimate_counter = 0;
    std::memset(core->near_carry, 0, sizeof(core->near_carry));
    core->near_carry_count = 0;
    std::memset(core->output, 0, sizeof(core->output));
    // The output starts with a stock of samples because blocks of 128 do not fill frames of 160.
    // The stock shrinks by 32 in each of three frames and is restored in the fourth, which runs
    // two blocks; it must therefore begin with at least 96.
    core->output_count = kAecCarryLength;
    std::memset(core->error_buffer, 0, sizeof(core->error_buffer));
    std::memset(core->previous_near, 0, sizeof(core->previous_near));
    std::memset(core->far_power, 0, sizeof(core->far_power));
    std::memset(core->near_power, 0, sizeof(core->near_power));
    std::fill(core->noise_floor, core->noise_floor + kAecBins, 2000.0f);
    std::memset(core->initial_noise_floor, 0, sizeof(core->initial_noise_floor));
    core->noise_uses_floor = 0;
    std::memset(core->far_spectra, 0, sizeof(core->far_spectra));
    std::memset(core->filter_spectra, 0, sizeof(core->filter_spectra));
    std::memset(core->windowed_far, 0, sizeof(core->windowed_far));
    // The value 1 stands for no minimum seen yet; the coherence suppressor tests far_coherence_min
    // for exactly this value.
    core->feedback_min = 1.0f;
    core->local_feedback_min = 1.0f;
    core->far_coherence_min = 1.0f;
    core->new_min_flag = 0;
    core->min_counter = 0;
    std::fill(core->overdrive_target, core->overdrive_target + 3, 2.0f);
    std::fill(core->overdrive_smoothed, core->overdrive_smoothed + 3, 2.0f);
    core->nlpmode = 1;
    std::memset(core->overlap, 0, sizeof(core->overlap));
    // A negative index makes the suppressor use the current far spectrum until a partition has
    // been measured.
    core->partition_delay_index = -1;
    core->near_state = 0;
    core->echo_state = 0;
    core->divergence_state = 0;
    core->newest_slot = 0;

    // Unread far blocks are forgotten, which is why system_delay is also set to 0 below.
    RingBuffer_Init(core->far_buffer.buffer_.get());
    core->far_buffer_free =
        static_cast<int32_t>(RingBuffer_AvailableWrite(core->far_buffer.buffer_.get()));
    core->system_delay = 0;
    core->seed = 777;
    core->noise_counter = 0;
    // The count returns to the normal one even if extended_filter is set;
    // aec_core_set_extended_filter, called after this, raises it to kAecMaxPartitions.
    core->num_partitions = kAecNormalPartitions;
    // This relies on sample_rate having been stored above.
    aec_core_detail::SetStepSize(core);
    rdft_table_init(&core->work, kAecFftLength);

    core->metrics_mode = 0;
    aec_core_init_metrics(core);
    core->delay_logging = 1;
    core->extreme_divergence = 0;
    core->enable_speex = 0;
    speex_echo_state_reset(core->speex_echo.get());

    core->low_band_gain_mean = 0.0f;
    core->far_level_smoother = 0.0f;
    core->echo_level_smoother = 0.0f;
    core->burst_budget = kAecFarBurstBudget;
    core->hold_counter = 0;
    core->budget_expired = 0;
    core->suppressed_level = 0;
    core->second_level = 0;
    for (float* spectrum : {core->echo_magnitude, core->near_magnitude, core->error_magnitude,
                            core->gain_b, core->gain_c, core->gain_d}) {
        std::fill(spectrum, spectrum + kAecBins, 0.0f);
    }
    std::fill(core->echo_loss, core->echo_loss + kAecBins, 1.0f);
    core->echo_loss_mean = 1.0f;

    // nlpmode was put back to 1 above, so the speex stages have to be told again.
    int32_t mode = core->nlpmode;
    speex_preprocess_ctl(core->speex_preprocess.get(), kPreprocessSetNlpMode, &mode);
    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetNlpMode, &mode);
    if (core->dump_enabled) aec_core_reset_dumps(core);
    return 0;
}

// Restarts the levels and statistics together, so that averages do not mix old and new signal. It
// runs from aec_core_init and each time aec_core_set_config turns the metrics on.
void aec_core_init_metrics(AecCore* core) {
    core->state_counter = 0;
    for (PowerLevel* level :
         {&core->far_level, &core->near_level, &core->linout_level, &core->nlpout_level}) {
        aec_core_detail::ResetPowerLevel(level);
    }
    for (EchoStats* stats : {&core->erl, &core->erle, &core->a_nlp}) {
        aec_core_detail::ResetStats(stats);
    }
    // A fraction of -1 cannot be a real result and so marks that nothing has been measured.
    core->divergent_filter_fraction = DivergentFilterFraction{0, 0, -1.0f};
}

// Queues one far block for the next near frames. system_delay is not touched here; the caller
// keeps it in step through aec_core_set_system_delay.
int32_t aec_core_buffer_far_block(AecCore* core, const float* far) {
    if (!core || !far) {
        APM_LOG(aec_core_detail::kSource, "[core] far block without core or samples\n");
        return -1;
    }
    RingBuffer* ring = core->far_buffer.buffer_.get();
    // The free space is noted before the write, so far_buffer_free still counts the slot that this
    // block is about to take.
    core->far_buffer_free = static_cast<int32_t>(RingBuffer_AvailableWrite(ring));
    if (core->far_buffer_free < 1) {
        // Full: the unread blocks are dropped rather than the newest.
        RingBuffer_MoveReadPtr(ring, static_cast<int>(RingBuffer_AvailableRead(ring)));
    }
    RingBuffer_Write(ring, far, 1);
    return 0;
}

// A positive count skips far blocks and a negative one goes back to blocks already read. The ring
// may move less than asked, so the delay follows the returned number: going back 3 blocks adds 384
// samples.
int32_t aec_core_move_far_read(AecCore* core, int32_t blocks) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return 0;
    }
    const int moved = RingBuffer_MoveReadPtr(core->far_buffer.buffer_.get(), blocks);
    core->system_delay -= moved * kAecBlockLength;
    return moved;
}

// Takes near audio in frames, runs the canceller in shorter blocks and hands back as many samples
// as came in. near_carry holds input that did not fill a block, and output holds results not yet
// delivered. A frame's input is copied before its output is written, so out may point to the same
// samples as near.
int32_t aec_core_process_frames(AecCore* core, const float* const* near, int32_t bands, int32_t n,
                                int32_t known_delay, float* const* out) {
    using aec_core_detail::kSource;
    if (!core || !near || !out) {
        APM_LOG(kSource, "[core] process_frames without core or bands\n");
        return -1;
    }
    // Everything is checked before the first frame, so a refused call leaves the state untouched.
    // Zero samples are accepted and do nothing.
    if (!aec_core_detail::ValidBands(core, bands) || n < 0 || n % kAecFrameLength != 0) {
        APM_LOG(kSource,
                "[core] process_frames refused: %d bands, %d samples (core has %u bands)\n", bands,
                n, core->num_bands);
        return -1;
    }
    for (int32_t b = 0; b < static_cast<int32_t>(core->num_bands); ++b) {
        if (!near[b] || !out[b]) {
            APM_LOG(kSource, "[core] process_frames: band %d has no samples\n", b);
            return -1;
        }
    }
    const int32_t nb = static_cast<int32_t>(core->num_bands);
    float far_block[kAecFftLength];
    float near_block[kAecMaxBands][kAecBlockLength];
    float out_block[kAecMaxBands][kAecBlockLength];
    RingBuffer* ring = core->far_buffer.buffer_.get();

    // One block reads its far part from the ring, goes through the canceller and is appended
    // behind the output still waiting.
    const auto run_block = [&]() {
        aec_core_detail::ExtractExtended(core, far_block);
        aec_core_process_block(core, far_block, near_block, out_block);
        for (int32_t b = 0; b < nb; ++b) {
            std::memcpy(core->output[b] + core->output_count, out_block[b],
                        sizeof(float) * kAecBlockLength);
        }
        core->output_count += kAecBlockLength;
    };

    for (int32_t j = 0; j < n; j += kAecFrameLength) {
        // With less than a frame of far audio left, the read position goes back: 3 blocks at 16
        // kHz, 2 at 8 kHz. Old far audio is used again, and system_delay grows by the same amount.
        if (core->system_delay < kAecFrameLength) aec_core_move_far_read(core, -(core->mult + 1));
        if (!core->delay_agnostic) {
            // The far position follows the reported delay in whole blocks. Division towards zero
            // leaves a dead zone: d from -95 to 159 moves nothing, 160 moves one block forward and
            // -96 one back. This moves the ring directly, so system_delay does not change.
            const int32_t d = core->knownDelay - known_delay;
            const int32_t move_elements = (d - 32) / kAecBlockLength;
            const int moved_elements = RingBuffer_MoveReadPtr(ring, move_elements);
            if (move_elements != 0) {
                APM_LOG(kSource,
                        "[core] knownDelay = %d, knownDelay = %d, move_elements = %d, "
                        "moved_elements = %d\n",
                        core->knownDelay, known_delay, move_elements, moved_elements);
            }
            // Only the blocks really moved are booked, so any remaining difference is tried again
            // in the next frame.
            core->knownDelay -= moved_elements * kAecBlockLength;
        }
        // A frame is 32 samples longer than a block, so the carry runs 0, 32, 64, 96 and back to
        // 0. With 32 carried, the block takes 96 new samples and the other 64 become the next
        // carry.
        const uint32_t c = core->near_carry_count;
        for (int32_t b = 0; b < nb; ++b) {
            std::memcpy(near_block[b], core->near_carry[b], sizeof(float) * c);
            std::memcpy(near_block[b] + c, near[b] + j, sizeof(float) * (kAecBlockLength - c));
        }
        run_block();
        if (c + 32 != static_cast<uint32_t>(kAecBlockLength)) {
            for (int32_t b = 0; b < nb; ++b) {
                std::memcpy(core->near_carry[b], near[b] + j + kAecBlockLength - c,
                            sizeof(float) * (c + 32));
            }
            core->near_carry_count = c + 32;
        } else {
            // With 96 carried, the first block used only 32 samples of the frame; the other 128
            // make a second full block and nothing is left to carry.
            for (int32_t b = 0; b < nb; ++b) {
                std::memcpy(near_block[b], near[b] + j + 32, sizeof(float) * kAecBlockLength);
            }
            run_block();
            core->near_carry_count = 0;
        }
        // The frame has used up one frame length of far audio, whether it ran one block or two.
        core->system_delay -= kAecFrameLength;
        for (int32_t b = 0; b < nb; ++b) {
            // The oldest output goes out and the rest moves to the front. The ranges can overlap,
            // hence memmove.
            std::memcpy(out[b] + j, core->output[b], sizeof(float) * kAecFrameLength);
            std::memmove(core->output[b], core->output[b] + kAecFrameLength,
                         sizeof(float) * (core->output_count - kAecFrameLength));
        }
        core->output_count -= kAecFrameLength;
    }
    return 0;
}

int32_t aec_core_get_echo_stats(const AecCore* core, EchoStats* erl, EchoStats* erle,
                                EchoStats* a_nlp, float* divergent_fraction) {
    // All the outputs are needed; if one is null, none is written.
    if (!core || !erl || !erle || !a_nlp || !divergent_fraction) {
        APM_LOG(aec_core_detail::kSource, "[core] echo stats without core or outputs\n");
        return -1;
    }
    *erl = core->erl;
    *erle = core->erle;
    *a_nlp = core->a_nlp;
    *divergent_fraction = core->divergent_filter_fraction.fraction;
    return 0;
}

// Sets the suppression mode and the switches for metrics and delay logging. A refused value
// changes nothing; otherwise the result is that of the last speex call, made after the core's own
// fields are already set.
int32_t aec_core_set_config(AecCore* core, int32_t nlpmode, int32_t metrics_mode,
                            int32_t delay_logging) {
    using aec_core_detail::kSource;
    if (!core) {
        APM_LOG(kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    if (nlpmode < 0 || nlpmode > 6 || (metrics_mode != 0 && metrics_mode != 1)) {
        APM_LOG(kSource, "[core] configuration refused: nlpmode %d, metrics %d\n", nlpmode,
                metrics_mode);
        return -1;
    }
    core->nlpmode = nlpmode;
    core->metrics_mode = metrics_mode;
    if (metrics_mode != 0) aec_core_init_metrics(core);
    // Delay-agnostic mode keeps delay logging on even when 0 is asked for. It is looked at only
    // now, so aec_core_set_delay_agnostic should come before this call.
    core->delay_logging = delay_logging != 0 ? 1 : (core->delay_agnostic != 0);
    int32_t mode = nlpmode;
    speex_preprocess_ctl(core->speex_preprocess.get(), kPreprocessSetNlpMode, &mode);
    return speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetNlpMode, &mode);
}

namespace aec_core_detail {

// Guard shared by the switch setters: it refuses a null core and values other than 0 and 1, and
// logs the setter's name so the refusal can be traced.
bool SwitchArgument(const AecCore* core, int32_t value, const char* name) {
    if (!core) {
        APM_LOG(kSource, "[AEC] AecCore is null.\n");
        return false;
    }
    if (value != 0 && value != 1) {
        APM_LOG(kSource, "[core] %s %d refused (0 or 1)\n", name, value);
        return false;
    }
    return true;
}

}  // namespace aec_core_detail

int32_t aec_core_enable_speex(AecCore* core, int32_t enable) {
    if (!aec_core_detail::SwitchArgument(core, enable, "enable_speex")) return -1;
    // While this is set, the coherence suppressor stops measuring the partition delay.
    core->enable_speex = enable;
    return 0;
}

int32_t aec_core_set_delay_agnostic(AecCore* core, int32_t enable) {
    if (!aec_core_detail::SwitchArgument(core, enable, "delay_agnostic")) return -1;
    // aec_core_process_frames reads this for each frame; once it is on, the reported delay no
    // longer moves the far read position.
    core->delay_agnostic = enable;
    return 0;
}

// A null core reads as 0, which a caller cannot tell from the switch being off.
int32_t aec_core_delay_agnostic(const AecCore* core) {
    return core ? core->delay_agnostic : 0;
}

int32_t aec_core_set_refine_filter(AecCore* core, int32_t enable) {
    if (!aec_core_detail::SwitchArgument(core, enable, "refine_filter")) return -1;
    core->refine_filter = static_cast<uint8_t>(enable);
    // The step size depends on the switch just stored, so it is derived afresh.
    aec_core_detail::SetStepSize(core);
    return 0;
}

int32_t aec_core_set_extended_filter(AecCore* core, int32_t enable) {
    if (!aec_core_detail::SwitchArgument(core, enable, "extended_filter")) return -1;
    core->extended_filter = enable;
    aec_core_detail::SetStepSize(core);
    // The partition count follows the switch at once, while the filter spectra are left as they
    // are; aec_core_init is what clears them.
    core->num_partitions = enable ? kAecMaxPartitions : kAecNormalPartitions;
    return 0;
}

int32_t aec_core_extended_filter(const AecCore* core) {
    return core ? core->extended_filter : 0;
}

int32_t aec_core_system_delay(const AecCore* core) {
    return core ? core->system_delay : 0;
}

// Replaces the count of buffered far samples without moving the ring's read position. Negative
// values are accepted; anything below one frame makes the next frame step the far end back.
int32_t aec_core_set_system_delay(AecCore* core, int32_t delay) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    core->system_delay = delay;
    return 0;
}

// Empties the far ring but leaves system_delay alone, so the caller has to set that to match.
int32_t aec_core_reinit_far_buffer(AecCore* core) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    RingBuffer_Init(core->far_buffer.buffer_.get());
    return 0;
}

// The core and the speex echo state keep separate budgets, so both are refilled together.
int32_t aec_core_reset_echo_budget(AecCore* core) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    core->burst_budget = kAecFarBurstBudget;
    int32_t budget = kAecFarBurstBudget;
    return speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetBurstBudget, &budget);
}

int32_t aec_core_set_speex_partitions(AecCore* core, int32_t count) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    // The count is passed on without being stored or checked here; the return value is the speex
    // stage's answer.
    return speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetPartitions, &count);
}

int32_t aec_core_set_audio_device_mode(AecCore* core, int32_t mode) {
    if (!core) {
        APM_LOG(aec_core_detail::kSource, "[AEC] AecCore is null.\n");
        return -1;
    }
    // The mode is kept even if the speex call below reports a failure.
    core->audio_device_mode = mode;
    return speex_echo_ctl(core->speex_echo.get(), kSpeexEchoSetDeviceMode, &mode);
}

// Counts unread far blocks, not samples, unlike aec_core_system_delay.
int32_t aec_block_buffer_size(const AecCore* core) {
    if (!core) return 0;
    return static_cast<int32_t>(RingBuffer_AvailableRead(core->far_buffer.buffer_.get()));
}

}  // namespace zanfo_apm
