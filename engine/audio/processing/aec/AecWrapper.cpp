/*
 * Runs one echo-canceller front end from two sides that share an AecInst. Far frames enter through
 * Aec_BufferFarend, are measured for leakage and reach the front end through Aec_PushFarend; in
 * delay-agnostic mode the aligner sees them too and, once it reports a delay, hands them out along
 * with the near frames. Aec_Process aligns, cancels or bypasses a near frame and then measures its
 * output for leakage, which the bypass decision of the next frame reads. Settings stay in the
 * instance so that Aec_ReInit can apply them again. Aec_Create and Aec_Init come before the first
 * frame.
 */
#include "engine/audio/processing/aec/AecWrapper.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/SignalRoutines.h"

namespace zanfo_apm {
namespace aec_wrapper_detail {

constexpr const char* kSource = "zanfo_aec";

// Checks the front end as well as the instance, because the callers hand inst->aec.get() on
// without another test.
bool Usable(const AecInst* inst, const char* call) {
    if (!inst || !inst->aec) {
        APM_LOG(kSource, "[AEC] %s: no instance.\n", call);
        return false;
    }
    return true;
}

// Reads inst unchecked, so Usable has to come first. Aec_Init stores the rate only after the front
// end has accepted it, which makes zero the sign of an instance without frame sizes.
bool Initialised(const AecInst* inst, const char* call) {
    if (inst->rate == 0) {
        APM_LOG(kSource, "[AEC] %s: not initialised.\n", call);
        return false;
    }
    return true;
}

// Both measures see band 0 only, so their rate is that of one band: 160 samples per 10 ms give
// 16000 for 48 kHz input, 80 give 8000 for 8 kHz. It needs band_samples and therefore runs after
// Aec_Init has derived it.
void ConfigureMeasures(AecInst* inst) {
    const int32_t band_rate = 100 * inst->band_samples;
    ECLeak_reset(&inst->leak);
    inst->leak.orirate = band_rate;
    inst->leak.tbirate = band_rate;
    ECLeak_cfg(&inst->leak);
    ECAlign& ea = inst->align;
    ea.mode = 0;
    ea.usebufrear = 0;
    ea.orirate = band_rate;
    ea.tbiFs = band_rate;
    // One 10 ms frame at the band rate, the same number as band_samples: 16000 * 0.01 = 160.
    ea.framelen = static_cast<int32_t>(band_rate * 0.01);
    ea.marginms = kAecAlignMarginMs;
    ECAlign_cfg(&ea);
    ECAlign_reset(&ea);
}

// Delay-agnostic near side: the far frame aligned with this near frame enters the front end.
void AlignFar(AecInst* inst, const float* near0) {
    const int32_t m = inst->band_samples;
    FloatToS16Sat(near0, m, inst->near16);
    ECAlign& ea = inst->align;
    const float d = ECAlign_pronear(&ea, inst->aligned16, static_cast<int16_t>(ea.framelen),
                                    inst->near16, ea.framelen);
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        inst->aligned_far[i] = inst->aligned16[i];
        sum += std::abs(static_cast<double>(inst->aligned16[i]));
    }
    const double a = sum / ea.framelen;
    const double old = inst->aligned_far_level;
    // The level rises fast and falls slowly: from 100, a frame mean of 200 gives 180 and a mean of
    // 0 gives 80.
    inst->aligned_far_level =
        static_cast<float>(a > old ? 0.8 * a + 0.2 * old : 0.2 * a + 0.8 * old);
    // last_delay_ms still holds the result of the previous near frame. If that was a delay,
    // Aec_BufferFarend kept the far frame back, so the aligned one has to be pushed from here.
    if (inst->last_delay_ms >= 0.0f) Aec_PushFarend(inst, inst->aligned_far, m);
    // First delay after an unaligned stretch: until now Aec_BufferFarend pushed far frames
    // unaligned, so the far buffer is re-initialised before the aligned frame goes in. The push
    // above did not run in this case, so the frame enters once.
    if (d >= 0.0f && inst->last_delay_ms < 0.0f) {
        EchoCancellation_SetSpeexPartitions(inst->aec.get(), 10);
        Aec_ReInitFarendBuffer(inst);
        // A delay of 100 ms or more restarts the whole front end, before the push, so that the
        // aligned frame follows the restart.
        if (d >= 100.0f) Aec_ReInit(inst);
        Aec_PushFarend(inst, inst->aligned_far, m);
        inst->aligned_once = 1;
    }
    if (ea.status != 0) EchoCancellation_ResetEchoBudget(inst->aec.get());
    // Written last, as both tests above need the old value. Aec_BufferFarend reads it next: a
    // negative value makes it push far frames directly again.
    inst->last_delay_ms = d;
}

}  // namespace aec_wrapper_detail

namespace awd = aec_wrapper_detail;

AecInst* Aec_Create() {
    // AecInst{} zeroes the plain fields, so rate is 0 and the instance counts as uninitialised.
    // The unique_ptr frees it if the front end cannot be created.
    std::unique_ptr<AecInst> inst(new (std::nothrow) AecInst{});
    if (!inst) {
        APM_LOG(awd::kSource, "[AEC] Aec_Create: no memory.\n");
        return nullptr;
    }
    inst->aec.reset(EchoCancellation_Create());
    if (!inst->aec) {
        APM_LOG(awd::kSource, "[AEC] Aec_Create: no front end.\n");
        return nullptr;
    }
    inst->loud_countdown = kAecLoudCountdown;
    inst->last_delay_ms = -1.0f;
    APM_LOG(awd::kSource, "[AEC] Aec_Create.\n");
    return inst.release();
}

void Aec_Destory(AecInst* inst) {
    if (!inst) {
        APM_LOG(awd::kSource, "[AEC] Aec_Destory: no instance.\n");
        return;
    }
    // Owns the instance until the end of the scope, so the memory goes only after Aec_CloseDumps
    // has used it.
    std::unique_ptr<AecInst> owned(inst);
    if (inst->dump_on) Aec_CloseDumps(inst);
    APM_LOG(awd::kSource, "[AEC] Aec_Destory.\n");
}

int32_t Aec_Init(AecInst* inst, int32_t rate, int32_t nlp_mode, int32_t enable_speex) {
    if (!awd::Usable(inst, "Aec_Init")) return -1;
    if (nlp_mode < 0 || nlp_mode > 6) {
        APM_LOG(awd::kSource, "[AEC] Aec_Init: nlpmode %d refused.\n", nlp_mode);
        return kEcBadParameterError;
    }
    // No field is written before the front end accepts the rate, so a refused call leaves the
    // stored settings as they were.
    const int32_t result = EchoCancellation_Init(inst->aec.get(), rate, 48000);
    if (result != 0) return result;
    inst->rate = rate;
    inst->enable_speex = enable_speex;
    // These return to their defaults on each successful Aec_Init, so delay-agnostic mode and the
    // filter choices have to be set after it.
    inst->extended_filter = 1;
    inst->refine_filter = 0;
    inst->delay_agnostic = 0;
    inst->enable_reinit = 0;
    inst->nlp_mode = nlp_mode;
    inst->config = AecConfig{static_cast<int16_t>(nlp_mode), 0, 0, 1};
    EchoCancellation_set_config(inst->aec.get(), inst->config, inst->config.delay_logging);
    inst->frame_samples = rate / 100;
    // Rates up to 16000 are one band by rule, since 8000 / 16000 would give zero bands and a
    // division by zero below. At 48000, 480 samples in 3 bands make 160 each.
    inst->bands = rate <= 16000 ? 1 : rate / 16000;
    inst->band_samples = inst->frame_samples / inst->bands;
    inst->dump_on = 0;
    aec_wrapper_detail::ConfigureMeasures(inst);
    inst->last_delay_ms = -1.0f;
    return 0;
}

int32_t Aec_set_config(AecInst* inst, int32_t nlp_mode, int32_t skew_mode, int32_t metrics_mode,
                       int32_t delay_logging) {
    if (!awd::Usable(inst, "Aec_set_config")) return -1;
    // AecConfig holds these as 16-bit values. A value that changes in the cast is refused instead
    // of wrapping, as 65536 would become 0.
    if (nlp_mode != static_cast<int16_t>(nlp_mode) ||
        skew_mode != static_cast<int16_t>(skew_mode) ||
        metrics_mode != static_cast<int16_t>(metrics_mode)) {
        APM_LOG(awd::kSource, "[AEC] Aec_set_config: nlpmode %d skew %d metrics %d refused.\n",
                nlp_mode, skew_mode, metrics_mode);
        return kEcBadParameterError;
    }
    const AecConfig config{static_cast<int16_t>(nlp_mode), static_cast<int16_t>(skew_mode),
                           static_cast<int16_t>(metrics_mode), delay_logging};
    APM_LOG(awd::kSource, "[AEC] Aec_set_config:log %d,nlpmode %d \n", delay_logging, nlp_mode);
    // The front end checks every value first; a refusal keeps the stored settings.
    const int32_t result = EchoCancellation_set_config(inst->aec.get(), config, delay_logging);
    if (result != 0) return result;
    // nlp_mode is the wanted mode; config.nlpMode can drop to 0 in Zanfo_Aec_Process and is
    // restored from this field.
    inst->nlp_mode = nlp_mode;
    inst->config = config;
    return 0;
}

// Each setter stores its value before handing it on, because Aec_ReInit reads the fields to set up
// a restarted front end. #name puts the setter's own name into the log.
#define ZANFO_AEC_SETTING(name, field, call)      \
    int32_t name(AecInst* inst, int32_t value) {  \
        if (!awd::Usable(inst, #name)) return -1; \
        inst->field = value;                      \
        call(inst->aec.get(), value);             \
        return 0;                                 \
    }

ZANFO_AEC_SETTING(Aec_SetEnableSpeex, enable_speex, EchoCancellation_EnableSpeex)
ZANFO_AEC_SETTING(Aec_SetExtendedFilter, extended_filter, EchoCancellation_EnableExtendedFilter)
ZANFO_AEC_SETTING(Aec_SetRefineFilter, refine_filter, EchoCancellation_EnableRefinedFilter)

#undef ZANFO_AEC_SETTING

int32_t Aec_SetDelayAgnostic(AecInst* inst, int32_t value) {
    if (!awd::Usable(inst, "Aec_SetDelayAgnostic")) return -1;
    inst->delay_agnostic = value;
    APM_LOG(awd::kSource, "[AEC] Aec_SetDelayAgnostic:mode %d \n", value);
    EchoCancellation_EnableDelayAgnostic(inst->aec.get(), value);
    return 0;
}

int32_t Aec_SetAlignMode(AecInst* inst, int32_t preset) {
    if (!awd::Usable(inst, "Aec_SetAlignMode")) return -1;
    if (preset < 0 || preset > 3) {
        APM_LOG(awd::kSource, "[AEC] Aec_SetAlignMode: preset %d refused.\n", preset);
        return -1;
    }
    // The aligner gets its rates and frame length from ConfigureMeasures, so before Aec_Init there
    // is nothing a preset could be applied to.
    if (!awd::Initialised(inst, "Aec_SetAlignMode")) return kEcUninitError;
    const int32_t previous = inst->align.mode;
    inst->align.mode = preset;
    // After a refusal the old preset is configured again, so that the stored mode and the
    // aligner's configuration belong together.
    if (ECAlign_cfg(&inst->align) != 0) {
        inst->align.mode = previous;
        ECAlign_cfg(&inst->align);
        return -1;
    }
    return 0;
}

int32_t Aec_SetHardAecUsed(AecInst* inst, int32_t value) {
    if (!awd::Usable(inst, "Aec_SetHardAecUsed")) return -1;
    // With 1, near frames bypass the front end until hard_aec_leak is set. Changing this value
    // does not clear that flag.
    inst->is_hard_aec_used = value;
    APM_LOG(awd::kSource, "[AEC] IsHardAecUsed: %d \n", value);
    return 0;
}

int32_t Aec_SetAudioDeviceMode(AecInst* inst, int32_t mode) {
    if (!awd::Usable(inst, "Aec_SetAudioDeviceMode")) return -1;
    inst->device_mode = mode;
    APM_LOG(awd::kSource, "[AEC] set audio device mode: %d \n", mode);
    EchoCancellation_SetDeviceMode(inst->aec.get(), mode);
    return 0;
}

int32_t Aec_ReInitFarendBuffer(AecInst* inst) {
    if (!awd::Usable(inst, "Aec_ReInitFarendBuffer")) return -1;
    APM_LOG(awd::kSource, "[AEC] Aec_ReInitFarendBuffer.\n");
    EchoCancellation_ReInitFarendBuffer(inst->aec.get());
    return 0;
}

int32_t Aec_SetReinit(AecInst* inst, int32_t value) {
    if (!awd::Usable(inst, "Aec_SetReinit")) return -1;
    // Only a request: the next near frame that takes the software path carries it out, and a
    // successful Aec_ReInit clears it.
    inst->enable_reinit = value;
    APM_LOG(awd::kSource, "[AEC] Aec_SetReinit.\n");
    return 0;
}

int32_t Aec_EnableAudioDump(AecInst* inst, int32_t on) {
    if (!awd::Usable(inst, "Aec_EnableAudioDump")) return -1;
    inst->dump_on = on;
    EchoCancellation_EnableDump(inst->aec.get(), on, inst->enable_reinit);
    // Switching dumps off leaves the files open, so switching them on again continues the same
    // set. A new set is opened only when none of the three PCM files is open.
    if (on && !inst->near_dump && !inst->far_dump && !inst->out_dump) Aec_OpenDumps(inst);
    APM_LOG(awd::kSource, "[AEC] Aec_EnableAudioDump %d.\n", on);
    return 0;
}

int32_t Aec_BufferFarend(AecInst* inst, const float* far, int32_t n) {
    if (!awd::Usable(inst, "Aec_BufferFarend")) return -1;
    if (!awd::Initialised(inst, "Aec_BufferFarend")) return kEcUninitError;
    if (!far) {
        APM_LOG(awd::kSource, "[AEC] Aec_BufferFarend: no samples.\n");
        return kEcNullPointerError;
    }
    if (n != inst->band_samples) {
        APM_LOG(awd::kSource, "[AEC] Aec_BufferFarend: %d samples refused, a frame has %d.\n", n,
                inst->band_samples);
        return kAecBadFrame;
    }
    // Borrows the dump buffer for the 16-bit copy. Aec_DumpBand overwrites it inside
    // Aec_PushFarend, so the leak meter and the aligner must be done with far16 before that call.
    int16_t* far16 = inst->dump_scratch;
    FloatToS16Sat(far, n, far16);
    ECLeak_profar(&inst->leak, far16, n);
    if (inst->delay_agnostic != 0) {
        // Hands the leak meter's far fingerprints to the aligner's record, which then skips its
        // own far analysis. It must stand between the two far calls: after the leak meter has seen
        // this frame, before the aligner does.
        fpcertify_copyfar(&inst->align.y.fpau, &inst->leak.fpau);
        ECAlign_profar(&inst->align, far16, n);
        // Once a delay is known, AlignFar pushes the aligned far frame with the near frame.
        // Pushing here as well would feed the front end twice per frame; the frame is still
        // counted for the status.
        if (inst->last_delay_ms >= 0.0f) {
            inst->far_frames += 1;
            return 0;
        }
    }
    Aec_PushFarend(inst, far, n);
    inst->far_frames += 1;
    return 0;
}

int32_t Aec_PushFarend(AecInst* inst, const float* far, int32_t n) {
    if (n <= 0 || n > kAecMaxFrame || n % inst->band_samples != 0) return kAecBadFrame;
    if (inst->dump_on) {
        Aec_DumpBand(inst, inst->far_dump.get(), far);
        Aec_DumpInfo(inst, 1);
    }
    // While a platform canceller works without a detected leak, the front end gets no far audio,
    // matching the near-side bypass in Zanfo_Aec_Process.
    if (inst->is_hard_aec_used == 0 || inst->hard_aec_leak == 1) {
        EchoCancellation_BufferFarend(inst->aec.get(), far,
                                      static_cast<size_t>(inst->band_samples));
    }
    // Zanfo_Aec_Process passes saved_far itself to replay the last frame, and memcpy from a buffer
    // onto itself is undefined.
    if (far != inst->saved_far) std::memcpy(inst->saved_far, far, sizeof(float) * n);
    if (inst->near_started) {
        // The mean over the frame itself (80 samples at 8 kHz).
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i) sum += std::fabs(far[i]);
        const float m = sum / static_cast<float>(n);
        // From 0, a frame mean of 1000 gives 900, and a silent frame after it 810.
        inst->far_level = m > inst->far_level ? 0.9f * m + 0.1f * inst->far_level
                                              : 0.1f * m + 0.9f * inst->far_level;
        // Counts pushes with a high level, not necessarily in a row. After 500 of them, 5 seconds
        // of 10 ms frames, far_loud is set; the countdown then stays at 0.
        if (inst->far_level > 500.0f && inst->loud_countdown >= 1) {
            inst->loud_countdown -= 1;
            if (inst->loud_countdown == 0) inst->far_loud = 1;
        }
    }
    return 0;
}

int32_t Aec_Process(AecInst* inst, const float* const* near, int32_t bands, float* const* out,
                    int32_t samples, int16_t delay_ms, int32_t skew) {
    if (!awd::Usable(inst, "Aec_Process")) return -1;
    if (!awd::Initialised(inst, "Aec_Process")) return kEcUninitError;
    if (!near || !out) {
        APM_LOG(awd::kSource, "[AEC] Aec_Process: no bands.\n");
        return kEcNullPointerError;
    }
    // samples covers all bands together, for example 480 in 3 bands at 48 kHz, while each band
    // pointer holds 160.
    if (bands != inst->bands || samples != inst->frame_samples) {
        APM_LOG(awd::kSource,
                "[AEC] Aec_Process: %d samples in %d bands refused, a frame has %d in %d.\n",
                samples, bands, inst->frame_samples, inst->bands);
        return kAecBadFrame;
    }
    // All band pointers are checked before alignment or processing changes any state.
    for (int32_t b = 0; b < bands; ++b) {
        if (!near[b] || !out[b]) {
            APM_LOG(awd::kSource, "[AEC] Aec_Process: band %d has no samples.\n", b);
            return kEcNullPointerError;
        }
    }
    // Must precede the near frame's processing, so that the matching far frame is already in the
    // front end.
    if (inst->delay_agnostic != 0) aec_wrapper_detail::AlignFar(inst, near[0]);
    const int32_t result = Zanfo_Aec_Process(inst, near, bands, out, samples, delay_ms, skew);
    if (result != 0 && result != kEcBadParameterWarning) {
        // Refused by the front end: the output is the input, the near frame is not counted.
        for (int32_t b = 0; b < bands; ++b) {
            if (out[b] != near[b]) std::memcpy(out[b], near[b], sizeof(float) * inst->band_samples);
        }
        return result;
    }
    // The leak is measured on the output. During a bypass this shows what the platform canceller
    // lets through.
    FloatToS16Sat(out[0], inst->band_samples, inst->dump_scratch);
    inst->leak_flag = static_cast<float>(
        ECLeak_pronear(&inst->leak, inst->dump_scratch, inst->band_samples) == 1 ? 1 : 0);
    inst->leak_ms = static_cast<int32_t>(inst->leak.leakms);
    // The small term keeps the division defined while no voice has been measured.
    inst->leak_ratio = inst->leak.leakms / (inst->leak.voicems + 0.0001f);
    inst->near_frames += 1;
    return result;
}

int32_t Zanfo_Aec_Process(AecInst* inst, const float* const* near, int32_t bands, float* const* out,
                          int32_t samples, int16_t delay_ms, int32_t skew) {
    if (samples % inst->band_samples != 0) return kAecBadFrame;
    inst->near_started = 1;
    if (inst->aligned_once == 0 && inst->far_loud == 1 && inst->delay_agnostic != 0) {
        inst->config.nlpMode = 0;
    } else if (inst->config.nlpMode != inst->nlp_mode) {
        // Runs only when the copy differs from the wanted mode, so the front end is configured at
        // the change and not on each frame.
        inst->config.nlpMode = static_cast<int16_t>(inst->nlp_mode);
        APM_LOG(awd::kSource, "[AEC] Zanfo_Aec_Process:changeback to nlpmode %d \n",
                inst->nlp_mode);
        EchoCancellation_set_config(inst->aec.get(), inst->config, inst->config.delay_logging);
    }
    if (inst->is_hard_aec_used == 1 && inst->hard_aec_leak == 0) {
        for (int32_t b = 0; b < bands; ++b) {
            if (out[b] != near[b]) std::memcpy(out[b], near[b], sizeof(float) * inst->band_samples);
        }
        // leak_ms comes from earlier frames, as Aec_Process updates it after this call. The frame
        // that reaches 201 ms still passes through unchanged; from the next one on the software
        // path runs and Aec_PushFarend feeds the front end.
        if (inst->leak_ms >= kAecHardLeakMs) {
            inst->hard_aec_leak = 1;
            APM_LOG(awd::kSource, "[AEC] hard aec have echo leak %d\n", inst->leak_ms);
        }
    } else {
        // The last far frame is pushed again after the restart, so that the front end has one
        // before it gets the near frame.
        if (inst->enable_reinit) {
            Aec_ReInit(inst);
            Aec_PushFarend(inst, inst->saved_far, inst->band_samples);
            APM_LOG(awd::kSource, "[AEC] Zanfo_Aec_ReInit.\n");
        }
        if (inst->dump_on) {
            Aec_DumpBand(inst, inst->near_dump.get(), near[0]);
            Aec_DumpInfo(inst, 2);
        }
        const int32_t result =
            EchoCancellation_Process(inst->aec.get(), near, static_cast<size_t>(inst->bands), out,
                                     static_cast<size_t>(inst->band_samples), delay_ms, skew);
        // A refused frame has no output to dump; Aec_Process fills the output from the input
        // instead.
        if (result != 0 && result != kEcBadParameterWarning) return result;
        if (inst->dump_on && inst->out_dump) Aec_DumpBand(inst, inst->out_dump.get(), out[0]);
        return result;
    }
    if (inst->dump_on && inst->out_dump) Aec_DumpBand(inst, inst->out_dump.get(), out[0]);
    return 0;
}

int32_t Aec_ReInit(AecInst* inst) {
    if (!awd::Usable(inst, "Aec_ReInit")) return -1;
    EchoCancellation* aec = inst->aec.get();
    const int32_t result = EchoCancellation_Init(aec, inst->rate, 48000);
    // A failure leaves enable_reinit set, so a request is tried again on the next frame of the
    // software path.
    if (result != 0) return result;
    APM_LOG(awd::kSource,
            "[AEC] Aec_ReInit: enable_reinit = %d, delay_agnostic = %d, extended_filter = %d, "
            "refine_filter = %d, enable_speex = %d \n",
            inst->enable_reinit, inst->delay_agnostic, inst->extended_filter, inst->refine_filter,
            inst->enable_speex);
    // Takes the wanted mode, not the fallback value the copy may hold.
    inst->config.nlpMode = static_cast<int16_t>(inst->nlp_mode);
    EchoCancellation_set_config(aec, inst->config, inst->config.delay_logging);
    EchoCancellation_EnableSpeex(aec, inst->enable_speex);
    EchoCancellation_EnableRefinedFilter(aec, inst->refine_filter);
    EchoCancellation_EnableExtendedFilter(aec, inst->extended_filter);
    EchoCancellation_EnableDelayAgnostic(aec, inst->delay_agnostic);
    EchoCancellation_EnableDump(aec, inst->dump_on, inst->enable_reinit);
    if (inst->dump_on && inst->info_dump) Aec_DumpInfo(inst, 3);
    // Cleared last, because the log line and EchoCancellation_EnableDump above still use the
    // request.
    inst->enable_reinit = 0;
    return 0;
}

int32_t Aec_GetStatus(AecInst* inst, AecStatus* status) {
    if (!awd::Usable(inst, "Aec_GetStatus")) return -1;
    if (!status) {
        APM_LOG(awd::kSource, "[AEC] Aec_GetStatus: no record.\n");
        return -1;
    }
    EchoCancellationStatus ec{};
    EchoCancellation_GetStatus(inst->aec.get(), &ec);
    int32_t* s = status->slot;
    s[0] = ec.delay_index;
    s[1] = ec.unused_delay;
    AecStatus_SetFloat(status, 2, ec.core_constant);
    s[3] = ec.echo_state;
    AecStatus_SetFloat(status, 4, ec.low_band_gain_mean);
    s[6] = ec.speex_reset_count;
    s[7] = ec.metrics.erl.average;
    s[8] = ec.metrics.erle.average;
    s[9] = ec.metrics.aNlp.average;
    s[10] = ec.delay_logging;
    s[11] = inst->is_hard_aec_used;
    s[12] = inst->device_mode;
    s[13] = ec.delay_agnostic;
    s[14] = ec.extended_filter;
    s[15] = ec.refine_filter;
    s[16] = ec.num_partitions;
    s[17] = ec.extreme_divergence;
    s[18] = ec.enable_speex;
    s[19] = ec.out_peak;
    if (inst->delay_agnostic != 0) {
        // Far frames received minus near frames processed: 105 against 100 gives 5. A steady
        // growth means the two sides run at different paces.
        s[20] = inst->far_frames - inst->near_frames;
        // The margin is part of the reported delay: a lastdelay of 70 with the margin of 30 gives
        // 100.
        s[23] =
            static_cast<int32_t>(static_cast<float>(inst->align.marginms) + inst->align.lastdelay);
    } else {
        s[20] = ec.far_backlog;
        // -1 says that no aligner delay applies in this mode.
        s[23] = -1;
    }
    s[21] = ec.far_buffer_free;
    s[24] = inst->leak_ms;
    AecStatus_SetFloat(status, 25, inst->leak_ratio);
    s[26] = inst->align.realigncount;
    s[27] = inst->align.nearcount - inst->align.farcount;
    AecStatus_SetFloat(status, 28, ec.echo_loss_mean);
    s[29] = ec.budget_expired;
    AecStatus_SetFloat(status, 30, inst->aligned_far_level);
    return 0;
}

}  // namespace zanfo_apm
