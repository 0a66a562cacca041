/*
 * Wraps the echo canceller core for callers that deliver 10 ms frames. Far-end audio is cut into
 * blocks and queued in the core; each near-end call then estimates how far the two streams lie
 * apart, passes a smoothed delay to the core and returns the cleaned bands. Create and Init must
 * come first, and far frames should arrive before the near frames that echo them. Two delay
 * strategies exist, chosen per frame by the core's extended-filter setting; both copy the near end
 * through unchanged until enough far end is queued. They share the record's system delay, smoothed
 * delay and frame counters.
 */
#include "engine/audio/processing/aec/EchoCancellation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/FixedPoint.h"
#include "engine/audio/dsp/SignalRoutines.h"

namespace zanfo_apm {
namespace echo_cancellation_detail {

constexpr const char* kSource = "echo_cancellation_zanfo";
constexpr int32_t kBlock = kAecBlockLength;
// Number of near-end frames with skew mode on that pass before the skew estimator is first asked;
// until then resampling keeps its earlier state, which is off after Init.
constexpr int32_t kSkewStartFrames = 25;

bool ValidRate(int32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// Above 16 kHz the signal comes split into 16 kHz bands: 32000 gives 2 and 48000 gives 3, while
// 8000 and 16000 give 1.
int32_t Bands(const EchoCancellation* inst) {
    return inst->samp_freq <= 16000 ? 1 : inst->samp_freq / 16000;
}

void CopyBands(const float* const* near, float* const* out, int32_t bands, size_t n) {
    for (int32_t b = 0; b < bands; ++b) {
        // A caller may process in place; the pointer test avoids a memcpy of a buffer onto itself,
        // which the standard leaves undefined.
        if (near[b] != out[b]) std::memcpy(out[b], near[b], n * sizeof(float));
    }
}

// Sample offset of the reported delay against the far end buffered ahead of the near end.
int32_t CurrentDelay(const EchoCancellation* inst) {
    // Milliseconds become samples of the lowest band, 8 per ms at rate factor 1 and 16 at factor
    // 2. With 40 ms reported, factor 2 and 500 samples buffered, the result is 640 - 500 = 140. A
    // negative result means more far end is buffered than the delay calls for.
    return inst->reported_delay_ms * inst->rate_factor * 8 -
           aec_core_system_delay(inst->core.get());
}

// Extended-filter path: start-up takes a single call once far end has arrived, after which the
// known delay follows the smoothed one only when the two stay far apart. The skew argument plays
// no part here.
void ProcessExtended(EchoCancellation* inst, const float* const* near, float* const* out, size_t n,
                     int16_t delay) {
    const int32_t bands = Bands(inst);
    // A delay at or above the trusted maximum is replaced by the fixed value, not capped as in
    // ProcessNormal.
    inst->reported_delay_ms = delay < kEcMaxTrustedDelayMs ? delay : int16_t{kEcFixedDelayMs};
    // With no far end there is nothing to cancel, so the near end passes through and start-up
    // waits for the first BufferFarend call.
    if (!inst->far_started) {
        CopyBands(near, out, bands, n);
        return;
    }
    inst->proc_frames += 1;
    AecCore* core = inst->core.get();
    if (inst->in_startup) {
        // The floor of 10 ms keeps the target above zero for a reported delay of 0: at rate factor
        // 2 it is 10 * 2 * 8 = 160 samples.
        const int32_t startup_size_ms = std::max<int32_t>(inst->reported_delay_ms, 10);
        const int32_t target_delay = startup_size_ms * inst->rate_factor * 8;
        const int32_t sysdelay = aec_core_system_delay(core);
        // Whole blocks by which the buffered far end exceeds the target. It is negative when too
        // little is buffered, for example 0 samples against a target of 160, and the move request
        // then goes backwards.
        const int32_t overhead_elements = (sysdelay - target_delay) / kBlock;
        APM_LOG(kSource,
                "[core] target_delay = %d, startup_size_ms = %d, self->rate_factor = %d, "
                "sysdelay = %d, overhead_elements = %d\n",
                target_delay, startup_size_ms, inst->rate_factor, sysdelay, overhead_elements);
        aec_core_move_far_read(core, overhead_elements);
        inst->in_startup = 0;
    }
    // Read after the start-up move, because that move can change the core's system delay.
    int32_t current = CurrentDelay(inst);
    // Below one block the offset is not used at all: the smoothed delay, the counter and the known
    // delay keep their values from earlier calls.
    if (current >= kBlock) {
        current += kAecFrameLength * inst->rate_factor;
        if (inst->skew_mode == 1 && inst->resample_on == 1) current -= 1;
        // -1 is the mark set by Init for no estimate yet. The first one starts at half the
        // measured offset, and later ones move only 5 percent of the way per call.
        if (inst->filt_delay == -1) {
            inst->filt_delay =
                static_cast<int16_t>(std::max(0, static_cast<int32_t>(0.5 * current)));
        } else {
            inst->filt_delay = std::max<int16_t>(
                0, static_cast<int16_t>(0.95 * inst->filt_delay + 0.05 * current));
        }
        const int32_t diff = inst->filt_delay - inst->knownDelay;
        // Hysteresis: a jump needs the difference to stay at 385 or more, or at 127 or less with a
        // known delay above 0, for 26 counted calls. A difference coming straight from the
        // opposite side, or one between the limits, restarts the count at 0.
        if (diff >= 385) {
            inst->delay_change_count =
                inst->last_delay_diff < 128 ? 0 : inst->delay_change_count + 1;
        } else if (inst->knownDelay > 0 && diff <= 127) {
            inst->delay_change_count =
                inst->last_delay_diff > 384 ? 0 : inst->delay_change_count + 1;
        } else {
            inst->delay_change_count = 0;
        }
        inst->last_delay_diff = static_cast<int16_t>(diff);
        if (inst->delay_change_count >= 26) {
            // The new value leaves a difference of 256, in the middle of the dead zone, so the
            // count restarts. With a smoothed delay of 700 and a known delay of 0, the known delay
            // becomes 444 and 700 - 444 = 256.
            inst->knownDelay = inst->filt_delay < 257 ? 0 : inst->filt_delay - 256;
        }
    }
    aec_core_process_frames(core, near, bands, static_cast<int32_t>(n),
                            std::max(0, inst->knownDelay), out);
}

// Standard path: updates the skew estimate, then either tracks the delay and runs the core, or,
// during start-up, copies the near end through while it settles how many far blocks to hold.
// Returns 0 or a warning from the skew estimate.
int32_t ProcessNormal(EchoCancellation* inst, const float* const* near, float* const* out, size_t n,
                      int16_t delay, int32_t raw_skew) {
    const int32_t bands = Bands(inst);
    int32_t result = 0;
    AecCore* core = inst->core.get();
    inst->reported_delay_ms =
        static_cast<int16_t>(std::min<int32_t>(delay, kEcMaxTrustedDelayMs) + kEcFixedDelayMs);
    if (inst->skew_mode == 1) {
        // The first frames only count up, and raw_skew is ignored during them.
        if (inst->skew_frames < kSkewStartFrames) {
            inst->skew_frames += 1;
        } else {
            float estimate = 0.0f;
            if (SkewResampler_GetSkew(inst->resampler.get(), raw_skew, &estimate) == -1) {
                // A failed estimate counts as zero skew, which also turns resampling off; the
                // frame is still processed and the caller gets a warning.
                estimate = 0.0f;
                result = kEcBadParameterWarning;
            }
            // The raw estimate becomes a fraction of the frame length at the device rate:
            // samp_factor is device rate over band rate, so 48000 against 16000 with 160 samples
            // divides by 480.
            inst->skew = estimate / (inst->samp_factor * static_cast<float>(n));
            // Decided before the clamp. The flag and the skew take effect on the far frames
            // buffered after this call, since BufferFarend does the resampling.
            inst->resample_on = (inst->skew <= -0.001f || inst->skew >= 0.001f) ? 1 : 0;
            inst->skew = std::clamp(inst->skew, kSkewResamplerMinSkew, kSkewResamplerMaxSkew);
        }
    }
    // One start-up block per call at every rate: a 160-sample core frame at 8 kHz (every second
    // call), a 10 ms frame above.
    const int32_t blocks =
        std::max<int32_t>(1, static_cast<int32_t>(n) / (inst->rate_factor * kAecFrameLength));

    if (!inst->in_startup) {
        // Compensates for the core frame about to be read: n samples at every rate.
        int32_t current = CurrentDelay(inst) + static_cast<int32_t>(n);
        if (inst->skew_mode == 1 && inst->resample_on == 1) current -= 1;
        // With less than one block of margin the far read position is asked to move by one block,
        // and the offset is corrected by what the core reports as moved.
        if (current < kBlock) current += kBlock * aec_core_move_far_read(core, 1);
        // The inner maximum turns the -1 left by Init into 0 before smoothing. Each call moves the
        // value 20 percent of the way to the measured offset.
        inst->filt_delay = std::max<int16_t>(
            0, static_cast<int16_t>(0.8 * std::max<int16_t>(0, inst->filt_delay) + 0.2 * current));
        const int32_t diff = inst->filt_delay - inst->knownDelay;
        // Same hysteresis as in ProcessExtended with limits 225 and 95. For a steady smoothed
        // delay of 400 and a known delay of 0, the first call sets the count to 0, the next 26
        // raise it to 26, and the known delay becomes 400 - 160 = 240; the difference of 160 then
        // lies in the dead zone.
        if (diff >= 225) {
            inst->delay_change_count =
                inst->last_delay_diff >= 96 ? inst->delay_change_count + 1 : 0;
        } else if (inst->knownDelay >= 1 && diff <= 95) {
            inst->delay_change_count =
                inst->last_delay_diff < 225 ? inst->delay_change_count + 1 : 0;
        } else {
            inst->delay_change_count = 0;
        }
        inst->last_delay_diff = static_cast<int16_t>(diff);
        if (inst->delay_change_count >= 26) {
            inst->knownDelay = inst->filt_delay <= 160 ? 0 : inst->filt_delay - 160;
        }
        aec_core_process_frames(core, near, bands, static_cast<int32_t>(n), inst->knownDelay, out);
        return result;
    }

    // Every start-up call returns the near end unchanged, including the one that ends start-up;
    // the core first runs on the next call.
    CopyBands(near, out, bands, n);
    if (inst->check_buf_size) {
        inst->check_count += 1;
        // The first delay of a run is the reference for the rest. An outlier sets the count back
        // to 0, so the call after it starts a new run with its own reference.
        if (inst->stable_count == 0) {
            inst->first_delay_ms = inst->reported_delay_ms;
            inst->stable_sum = 0;
        }
        // Delays agree when they differ from the reference by less than 20 percent, but at least 8
        // ms: for 100 ms reported the difference must stay under 20 ms, for 30 ms under 8 ms.
        const float tolerance = std::max(0.2f * inst->reported_delay_ms, 8.0f);
        if (static_cast<float>(std::abs(inst->reported_delay_ms - inst->first_delay_ms)) <
            tolerance) {
            inst->stable_sum += inst->reported_delay_ms;
            inst->stable_count += 1;
        } else {
            inst->stable_count = 0;
        }
        // Six agreeing delays settle the start size at three quarters of their mean, in blocks.
        // Six times 100 ms at rate factor 2 gives 28800 / (24 * kBlock), which is 1200 samples'
        // worth of blocks; the limit caps the result.
        if (inst->stable_count * blocks >= 6) {
            inst->buf_size_start = std::min(
                3 * inst->stable_sum * inst->rate_factor * 8 / (4 * inst->stable_count * kBlock),
                kEcStartupBlocksLimit);
            inst->check_buf_size = 0;
        }
        // Fallback for delays that never settle: after 51 checks the latest delay alone sets the
        // size, for example 100 * 2 * 3 / 40 = 15 blocks before the cap. Without it start-up could
        // last forever.
        if (inst->check_count * blocks >= 51) {
            inst->buf_size_start = std::min(inst->reported_delay_ms * inst->rate_factor * 3 / 40,
                                            kEcStartupBlocksLimit);
            inst->check_buf_size = 0;
        }
        if (inst->check_buf_size) return result;
    }
    // Start-up ends only when the far end holds the chosen number of blocks. An excess is skipped
    // by moving the read position; a shortage leaves in_startup set, and the next call looks
    // again.
    const int32_t overhead = aec_core_system_delay(core) / kBlock - inst->buf_size_start;
    if (overhead == 0) {
        inst->in_startup = 0;
    } else if (overhead > 0) {
        aec_core_move_far_read(core, overhead);
        inst->in_startup = 0;
    }
    return result;
}

// Picks the path on each frame, so a change of the core's extended-filter setting applies from the
// next frame. The incoming result carries the delay warning, and the extended path returns it
// untouched.
int32_t ProcessFrame(EchoCancellation* inst, const float* const* near, float* const* out, size_t n,
                     int16_t delay, int32_t skew, int32_t result) {
    if (aec_core_extended_filter(inst->core.get())) {
        ProcessExtended(inst, near, out, n, delay);
        return result;
    }
    // The skew estimate's warning replaces a delay warning only when it has one of its own.
    const int32_t normal = ProcessNormal(inst, near, out, n, delay, skew);
    return normal != 0 ? normal : result;
}

// Runs on each accepted call: publishes the output peak once per kEcPeakFrames calls and, at the
// same moment, checks whether far frames are piling up against processed ones.
void TrackOutput(EchoCancellation* inst, const float* out0, size_t n) {
    FloatToS16Sat(out0, static_cast<int32_t>(n), inst->peak_scratch);
    inst->running_peak =
        std::max<int32_t>(inst->running_peak, spl_maxabs_w16(inst->peak_scratch, n));
    inst->peak_frames += 1;
    if (inst->peak_frames < kEcPeakFrames) return;
    // The minimum keeps the peak within int16_t, whose largest value is 32767.
    inst->out_peak = static_cast<int16_t>(std::min(inst->running_peak, 32767));
    inst->running_peak = 0;
    inst->peak_frames = 0;
    const int32_t backlog = inst->far_frames - inst->proc_frames;
    // Two conditions must hold for the reset: the backlog grew by at least kEcBacklogGrowth since
    // the previous check, and the core really holds that many blocks. Clearing far_started makes
    // the extended path copy the near end through until new far end arrives.
    if (inst->last_backlog - backlog <= -kEcBacklogGrowth &&
        aec_block_buffer_size(inst->core.get()) >= kEcBacklogGrowth) {
        inst->far_started = 0;
        aec_core_reinit_far_buffer(inst->core.get());
        inst->far_frames = 0;
        inst->proc_frames = 0;
        APM_LOG(kSource, "there is bigger diff far buffer reset\n");
    }
    inst->last_backlog = backlog;
}

bool Usable(const EchoCancellation* inst, const char* call) {
    if (!inst) {
        APM_LOG(kSource, "%s: null instance\n", call);
        return false;
    }
    return true;
}

}  // namespace echo_cancellation_detail

// Returns a record that the caller owns and must hand to EchoCancellation_Free, or null when
// memory runs out. It still needs Init before it accepts audio.
EchoCancellation* EchoCancellation_Create() {
    std::unique_ptr<EchoCancellation> inst(new (std::nothrow) EchoCancellation{});
    if (!inst) {
        APM_LOG(echo_cancellation_detail::kSource, "EchoCancellation_Create: no memory\n");
        return nullptr;
    }
    inst->core.reset(aec_core_create(0));
    inst->resampler.reset(SkewResampler_Create());
    inst->far_pre_buf = RingBuffer_Create(kEcFarPreBufferSize, sizeof(float));
    inst->near_ring_8k = RingBuffer_Create(kEcPairingRingSize, sizeof(float));
    inst->out_ring_8k = RingBuffer_Create(kEcPairingRingSize, sizeof(float));
    // One check covers all the parts: on return the unique_ptr destroys the record together with
    // whatever was created.
    if (!inst->core || !inst->resampler || !inst->far_pre_buf || !inst->near_ring_8k ||
        !inst->out_ring_8k) {
        APM_LOG(echo_cancellation_detail::kSource, "EchoCancellation_Create: no memory\n");
        return nullptr;
    }
    for (int32_t b = 0; b < kAecMaxBands; ++b) {
        // These pointers lead into the record's own storage, so the record must stay at its
        // address; a copy would still point into the original. The first kAecMaxBands slots hold
        // near bands and the rest hold output.
        inst->near_bands[b] = inst->band_storage[b];
        inst->out_bands[b] = inst->band_storage[kAecMaxBands + b];
    }
    inst->init_flag = 0;
    return inst.release();
}

// The unique_ptr takes ownership and deletes at the end of the scope; a null pointer is accepted
// and does nothing.
void EchoCancellation_Free(EchoCancellation* inst) {
    std::unique_ptr<EchoCancellation> owned(inst);
}

// Sets rates and returns the stream state to its start. It also resets skew mode and the core's
// configuration, so EchoCancellation_set_config has to be called after it, not before.
int32_t EchoCancellation_Init(EchoCancellation* inst, int32_t samp_freq, int32_t device_freq) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_Init")) return -1;
    if (!ValidRate(samp_freq) || device_freq < 1 || device_freq > 96000) {
        APM_LOG(kSource, "EchoCancellation_Init: rates %d and %d refused\n", samp_freq,
                device_freq);
        return kEcBadParameterError;
    }
    if (aec_core_init(inst->core.get(), samp_freq) == -1 ||
        SkewResampler_Init(inst->resampler.get(), device_freq) == -1) {
        APM_LOG(kSource, "EchoCancellation_Init: the core or the skew resampler failed\n");
        return kEcUnspecifiedError;
    }
    inst->samp_freq = samp_freq;
    inst->device_freq = device_freq;
    RingBuffer_Init(inst->far_pre_buf.get());
    // Stepping back one block makes kBlock samples readable in advance. BufferFarend reads two
    // blocks and uses the second, so the first new block can go out as soon as it is complete.
    RingBuffer_MoveReadPtr(inst->far_pre_buf.get(), -kBlock);
    inst->init_flag = kEcInitFlag;
    // Only the lowest band's rate matters for delays: 32000 and 48000 both run at 16000, giving
    // rate factor 2, and 8000 gives 1.
    inst->split_freq = samp_freq >= 32000 ? 16000 : samp_freq;
    inst->samp_factor = static_cast<float>(device_freq) / static_cast<float>(inst->split_freq);
    inst->rate_factor = inst->split_freq / 8000;
    inst->stable_count = 0;
    inst->stable_sum = 0;
    inst->first_delay_ms = 0;
    inst->check_count = 0;
    inst->reported_delay_ms = 0;
    inst->buf_size_start = 0;
    inst->knownDelay = 0;
    inst->delay_change_count = 0;
    inst->last_delay_diff = 0;
    inst->far_started = 0;
    inst->skew_frames = 0;
    inst->resample_on = 0;
    inst->skew = 0.0f;
    inst->check_buf_size = 1;
    inst->filt_delay = -1;
    // Start-up is skipped only when delay-agnostic mode is on without the extended filter. Both
    // settings are read here once, so switching them later does not change in_startup until the
    // next Init.
    inst->in_startup = (aec_core_extended_filter(inst->core.get()) ||
                        aec_core_delay_agnostic(inst->core.get()) == 0)
                           ? 1
                           : 0;
    inst->skew_mode = 0;
    aec_core_set_config(inst->core.get(), 2, 0, 1);
    inst->far_frames = 0;
    inst->proc_frames = 0;
    RingBuffer_Init(inst->near_ring_8k.get());
    RingBuffer_Init(inst->out_ring_8k.get());
    inst->out_peak = 0;
    inst->running_peak = 0;
    inst->peak_frames = 0;
    return 0;
}

int32_t EchoCancellation_set_config(EchoCancellation* inst, AecConfig config,
                                    int32_t delay_logging) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_set_config")) return -1;
    if (inst->init_flag != kEcInitFlag) {
        APM_LOG(kSource, "EchoCancellation_set_config: not initialised\n");
        return kEcUninitError;
    }
    // Everything is checked before anything is stored, so a refused configuration leaves the
    // earlier one in force.
    if ((config.skewMode != 0 && config.skewMode != 1) || config.nlpMode < 0 ||
        config.nlpMode > 6 || (config.metricsMode != 0 && config.metricsMode != 1) ||
        (delay_logging != 0 && delay_logging != 1)) {
        APM_LOG(kSource,
                "EchoCancellation_set_config: refused nlp %d skew %d metrics %d delay logging "
                "%d\n",
                config.nlpMode, config.skewMode, config.metricsMode, delay_logging);
        return kEcBadParameterError;
    }
    inst->skew_mode = config.skewMode;
    aec_core_set_config(inst->core.get(), config.nlpMode, config.metricsMode, delay_logging);
    return 0;
}

// Queues one far frame of 80 or 160 samples, corrected for clock skew when needed, and hands the
// core each block that becomes complete. Samples short of a block wait in the ring for the next
// call.
int32_t EchoCancellation_BufferFarend(EchoCancellation* inst, const float* far, size_t n) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_BufferFarend")) return -1;
    if (!far) {
        APM_LOG(kSource, "EchoCancellation_BufferFarend: null far end\n");
        return kEcNullPointerError;
    }
    if (inst->init_flag != kEcInitFlag) {
        APM_LOG(kSource, "EchoCancellation_BufferFarend: not initialised\n");
        return kEcUninitError;
    }
    if (n != 80 && n != 160) {
        APM_LOG(kSource, "EchoCancellation_BufferFarend: %zu samples refused\n", n);
        return kEcBadParameterError;
    }
    const float* samples = far;
    size_t count = n;
    if (inst->skew_mode == 1 && inst->resample_on == 1) {
        // Resampling can change the number of samples, so count, not n, is used from here on. If
        // it fails, the original frame is queued at its original length.
        if (SkewResampler_Resample(inst->resampler.get(), far, n, inst->skew, inst->far_scratch,
                                   &count) == 0) {
            samples = inst->far_scratch;
        } else {
            count = n;
        }
    }
    inst->far_started = 1;
    AecCore* core = inst->core.get();
    // The system delay grows by the samples actually queued; CurrentDelay and both start-up paths
    // rely on it.
    aec_core_set_system_delay(core, aec_core_system_delay(core) + static_cast<int32_t>(count));
    RingBuffer* ring = inst->far_pre_buf.get();
    RingBuffer_Write(ring, samples, count);
    float block[2 * kBlock];
    while (RingBuffer_AvailableRead(ring) >= static_cast<size_t>(2 * kBlock)) {
        void* read_ptr = nullptr;
        RingBuffer_Read(ring, &read_ptr, block, 2 * kBlock);
        aec_core_buffer_far_block(core, static_cast<const float*>(read_ptr) + kBlock);
        // Two blocks were read and one is given back, so each round advances by a single block and
        // the block just delivered becomes the first half of the next read.
        RingBuffer_MoveReadPtr(ring, -kBlock);
    }
    inst->far_frames += 1;
    return 0;
}

// Cleans one 10 ms near frame: 80 samples at 8 kHz, 160 per band at the other rates. Errors return
// before any audio is touched; a bad delay only gives a warning and the frame is still processed.
int32_t EchoCancellation_Process(EchoCancellation* inst, const float* const* near, size_t bands,
                                 float* const* out, size_t n, int16_t delay_ms, int32_t skew) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_Process")) return -1;
    if (!out || !near) {
        APM_LOG(kSource, "EchoCancellation_Process: null bands\n");
        return kEcNullPointerError;
    }
    if (inst->init_flag != kEcInitFlag) {
        APM_LOG(kSource, "EchoCancellation_Process: not initialised\n");
        return kEcUninitError;
    }
    const int32_t nb = Bands(inst);
    const size_t expected = inst->samp_freq == 8000 ? 80 : 160;
    if ((n != 80 && n != 160) || n != expected || bands != static_cast<size_t>(nb)) {
        APM_LOG(kSource, "EchoCancellation_Process: %zu samples in %zu bands refused\n", n, bands);
        return kEcBadParameterError;
    }
    for (int32_t b = 0; b < nb; ++b) {
        if (!near[b] || !out[b]) {
            APM_LOG(kSource, "EchoCancellation_Process: band %d has no samples\n", b);
            return kEcNullPointerError;
        }
    }
    int32_t result = 0;
    if (delay_ms < 0 || delay_ms > kEcMaxTrustedDelayMs) {
        APM_LOG(kSource, "EchoCancellation_Process: reported delay %d ms outside 0..%d\n", delay_ms,
                kEcMaxTrustedDelayMs);
        result = kEcBadParameterWarning;
    }
    // Negative delays become 0 here, while values that are too large pass on to the two paths,
    // which treat them differently.
    const int16_t delay = std::max<int16_t>(delay_ms, 0);

    if (inst->samp_freq != 8000) {
        result = ProcessFrame(inst, near, out, n, delay, skew, result);
    } else {
        RingBuffer* near_ring = inst->near_ring_8k.get();
        RingBuffer* out_ring = inst->out_ring_8k.get();
        if (RingBuffer_AvailableWrite(near_ring) >= n) RingBuffer_Write(near_ring, near[0], n);
        // The core takes 160 samples, so at 8 kHz it runs on every second call, with the delay and
        // skew of that call.
        if (RingBuffer_AvailableRead(near_ring) >= static_cast<size_t>(kAecFrameLength)) {
            RingBuffer_Read(near_ring, nullptr, inst->near_bands[0], kAecFrameLength);
            result = ProcessFrame(inst, inst->near_bands, inst->out_bands, kAecFrameLength, delay,
                                  skew, result);
            RingBuffer_Write(out_ring, inst->out_bands[0], kAecFrameLength);
        }
        if (RingBuffer_AvailableRead(out_ring) >= n) {
            RingBuffer_Read(out_ring, nullptr, out[0], n);
        } else {
            // Only the first 8 kHz call after Init finds the output ring short: it gives 80 zeros.
            // The second call writes 160 and reads 80, the third reads the other 80, so the output
            // lags by 80 samples, or 10 ms.
            std::fill(out[0], out[0] + n, 0.0f);
        }
    }
    TrackOutput(inst, out[0], n);
    return result;
}

int32_t EchoCancellation_GetMetrics(EchoCancellation* inst, AecMetrics* metrics) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_GetMetrics")) return -1;
    if (!metrics) {
        APM_LOG(kSource, "EchoCancellation_GetMetrics: null record\n");
        return kEcNullPointerError;
    }
    if (inst->init_flag != kEcInitFlag) {
        APM_LOG(kSource, "EchoCancellation_GetMetrics: not initialised\n");
        return kEcUninitError;
    }
    EchoStats erl{}, erle{}, a_nlp{};
    aec_core_get_echo_stats(inst->core.get(), &erl, &erle, &a_nlp,
                            &metrics->divergent_filter_fraction);
    // Turns float statistics into integers, with -100 for no value. The average leans on the high
    // mean: 10 and 21 give 3 + 14.7, cut to 17. A minimum of 100 or more also counts as no value.
    const auto level = [](const EchoStats& s) {
        AecLevel l;
        l.instant = static_cast<int32_t>(s.instant);
        l.average = (s.average > -100.0f && s.himean > -100.0f)
                        ? static_cast<int32_t>(0.3f * s.average + 0.7f * s.himean)
                        : -100;
        l.max = static_cast<int32_t>(s.max);
        l.min = s.min < 100.0f ? static_cast<int32_t>(s.min) : -100;
        return l;
    };
    metrics->erl = level(erl);
    metrics->erle = level(erle);
    metrics->aNlp = level(a_nlp);
    // The combined figure is the sum of the two averages and is only given when both exist; the
    // same number fills all four fields.
    const int32_t rerl = (metrics->erl.average < -99 || metrics->erle.average < -99)
                             ? -100
                             : metrics->erl.average + metrics->erle.average;
    metrics->rerl = AecLevel{rerl, rerl, rerl, rerl};
    return 0;
}

// Fills a snapshot for diagnostics. It also works before Init, in which case the metrics are a
// default record instead of the core's statistics.
int32_t EchoCancellation_GetStatus(EchoCancellation* inst, EchoCancellationStatus* status) {
    using namespace echo_cancellation_detail;
    if (!Usable(inst, "EchoCancellation_GetStatus")) return -1;
    if (!status) {
        APM_LOG(kSource, "EchoCancellation_GetStatus: null record\n");
        return -1;
    }
    const AecCore* core = inst->core.get();
    *status = EchoCancellationStatus{};
    status->delay_index = static_cast<int16_t>(core->partition_delay_index);
    status->unused_delay = -1;
    status->echo_state = core->echo_state;
    status->low_band_gain_mean = core->low_band_gain_mean;
    // Starts at 0 so that the status holds a defined number even if the request writes nothing.
    int32_t resets = 0;
    speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetResetCount, &resets);
    status->speex_reset_count = resets;
    if (inst->init_flag == kEcInitFlag) {
        EchoCancellation_GetMetrics(inst, &status->metrics);
    } else {
        status->metrics = AecMetrics{};
    }
    status->delay_logging = core->delay_logging;
    status->delay_agnostic = core->delay_agnostic;
    status->extended_filter = core->extended_filter;
    status->refine_filter = core->refine_filter;
    status->num_partitions = core->num_partitions;
    status->extreme_divergence = core->extreme_divergence;
    status->enable_speex = core->enable_speex;
    status->out_peak = inst->out_peak;
    status->far_backlog = inst->far_frames - inst->proc_frames;
    status->far_buffer_free = core->far_buffer_free;
    status->unused_tail = -1;
    status->echo_loss_mean = core->echo_loss_mean;
    // In mode 5 the expired count comes from the Speex canceller; in the other modes the core
    // keeps its own.
    if (core->nlpmode == 5) {
        int32_t expired = 0;
        speex_echo_ctl(core->speex_echo.get(), kSpeexEchoGetBurstExpired, &expired);
        status->budget_expired = expired;
    } else {
        status->budget_expired = core->budget_expired;
    }
    return 0;
}

// On/off switches reach the core as 0 or 1 (callers pass any non-zero value, such as the
// delay-agnostic value 3, for on).
#define ZANFO_EC_SWITCH(name, call)                                    \
    int32_t name(EchoCancellation* inst, int32_t value) {              \
        if (!echo_cancellation_detail::Usable(inst, #name)) return -1; \
        return call(inst->core.get(), value != 0 ? 1 : 0);             \
    }

// Each generated function returns the core setter's result, or -1 for a null instance. None of
// them looks at init_flag, so they can be called before Init.
ZANFO_EC_SWITCH(EchoCancellation_EnableSpeex, aec_core_enable_speex)
ZANFO_EC_SWITCH(EchoCancellation_EnableExtendedFilter, aec_core_set_extended_filter)
ZANFO_EC_SWITCH(EchoCancellation_EnableDelayAgnostic, aec_core_set_delay_agnostic)

#undef ZANFO_EC_SWITCH

int32_t EchoCancellation_SetSpeexPartitions(EchoCancellation* inst, int32_t value) {
    // The value goes to the core as given, not reduced to 0 or 1 like the switches above, and the
    // core's answer is returned.
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_SetSpeexPartitions")) return -1;
    return aec_core_set_speex_partitions(inst->core.get(), value);
}

int32_t EchoCancellation_SetDeviceMode(EchoCancellation* inst, int32_t value) {
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_SetDeviceMode")) return -1;
    return aec_core_set_audio_device_mode(inst->core.get(), value);
}

int32_t EchoCancellation_EnableRefinedFilter(EchoCancellation* inst, int32_t value) {
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_EnableRefinedFilter")) return -1;
    // Written out instead of using the macro because success is reported as 0 here, whatever the
    // core setter does.
    aec_core_set_refine_filter(inst->core.get(), value != 0 ? 1 : 0);
    return 0;
}

int32_t EchoCancellation_ResetEchoBudget(EchoCancellation* inst) {
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_ResetEchoBudget")) return -1;
    aec_core_reset_echo_budget(inst->core.get());
    return 0;
}

int32_t EchoCancellation_ReInitFarendBuffer(EchoCancellation* inst) {
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_ReInitFarendBuffer")) return -1;
    // The extended path now copies the near end through until the next BufferFarend call. Unlike
    // the reset in TrackOutput, this leaves the frame counters as they are.
    inst->far_started = 0;
    aec_core_reinit_far_buffer(inst->core.get());
    return 0;
}

int32_t EchoCancellation_EnableDump(EchoCancellation* inst, int32_t on, int32_t reinit) {
    if (!echo_cancellation_detail::Usable(inst, "EchoCancellation_EnableDump")) return -1;
    aec_core_enable_dumps(inst->core.get(), on, reinit);
    return 0;
}

}  // namespace zanfo_apm
