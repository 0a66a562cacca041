/*
 * Gathers the caller's 10 ms frames into the blocks an NsCore reads and hands the processed
 * samples back through staging buffers inside the record. A record has to be created and then
 * given a rate before its frames are accepted. Analysis uses the level decision and music flags
 * left by earlier calls, because the level is only measured later, during processing. Analysis and
 * processing keep separate phases, so in paired mode they stay matched only when each is called
 * once per frame.
 */
#include "engine/audio/processing/ns/ZanfoNs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/SignalRoutines.h"

namespace zanfo_apm {

namespace zanfo_ns_detail {

constexpr const char* kSource = "zanfo_denoise_impl";

// The band pointers lead into the arrays of the same record, so a record has to stay where it was
// allocated: a byte copy would still point into the first one.
void ClearStage(float (*stage)[kNsFrameMax], float** band) {
    for (size_t k = 0; k < kNsMaxBands; ++k) {
        std::fill(stage[k], stage[k] + kNsFrameMax, 0.0f);
        band[k] = stage[k];
    }
}

// aux_value as the integer of the log line; values past the int range are held at its ends.
int32_t AuxForLog(float aux_value) {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(aux_value)) return 0;
    // 2147483520 is the largest float below 2^31; 2147483647 would round up to 2147483648, which
    // int32_t cannot hold. An input of 3e9 is logged as 2147483520.
    return static_cast<int32_t>(std::clamp(aux_value, -2147483648.0f, 2147483520.0f));
}

}  // namespace zanfo_ns_detail

// Value-initialising the record leaves band_len at 0, which makes ZanfoNs_Analyze return and
// ZanfoNs_Process refuse until a rate is set. The record stays in its unique_ptr until the end, so
// a failed core allocation frees it on return.
NsInst* ZanfoNs_Create() {
    std::unique_ptr<NsInst> inst(new (std::nothrow) NsInst{});
    if (!inst) return nullptr;
    NsCorePtr core(NsCore_Create());
    if (!core) return nullptr;
    inst->core = core.release();
    APM_LOG(zanfo_ns_detail::kSource, "[ZafnoApm]::ZanfoNs_Create.\n");
    return inst.release();
}

void ZanfoNs_Free(NsInst* inst) {
    if (inst == nullptr) return;
    NsCore_Free(inst->core);
    APM_LOG(zanfo_ns_detail::kSource, "[ZafnoApm]::ZanfoNs_Free.\n");
    delete inst;
}

// An unsupported rate returns before the record is touched, so a running one keeps its settings.
// frame_mode is not reset: the 1 forced at 8000 Hz still holds after a later switch to 16000 Hz.
int32_t ZanfoNs_Init(NsInst* inst, int32_t rate) {
    using namespace zanfo_ns_detail;
    if (inst == nullptr) return -1;
    switch (rate) {
        case 8000:
            inst->num_bands = 1;
            inst->band_len = 80;
            break;
        case 16000:
            inst->num_bands = 1;
            inst->band_len = 160;
            break;
        case 32000:
            // 10 ms at 32000 Hz is 320 samples, split into two bands of 160; at 48000 Hz it is
            // 480, split into three.
            inst->num_bands = 2;
            inst->band_len = 160;
            break;
        case 48000:
            inst->num_bands = 3;
            inst->band_len = 160;
            break;
        default:
            return -2;
    }
    inst->rate = rate;
    // Both phases restart together, so the next analysed frame and the next processed frame each
    // open a new pair.
    inst->process_phase = 0;
    inst->analyze_phase = 0;
    inst->level_vad.channel = 1;
    inst->level_vad.samplerate = rate;
    levelvad_cfg_ns(&inst->level_vad);
    levelvad_reset(&inst->level_vad);
    const int32_t result = NsCore_Init(inst->core, static_cast<uint32_t>(rate));
    if (result < 0) return result;
    // The core starts in 20 ms blocks; it follows the record's mode so that both agree even
    // when the caller does not set the mode again. 8000 Hz only has 20 ms blocks.
    if (rate == 8000) inst->frame_mode = 1;
    NsCore_SetFrameMode(inst->core, inst->frame_mode);
    ClearStage(inst->out_stage, inst->out_stage_band);
    ClearStage(inst->core_in, inst->core_in_band);
    ClearStage(inst->core_out, inst->core_out_band);
    ClearStage(inst->analysis_stage, inst->analysis_stage_band);
    // No uint32_t equals -1 in the comparison of ZanfoNs_set_policy, so the first policy after
    // this reaches the core even if it was already in use.
    inst->policy = -1;
    APM_LOG(kSource, "[ZafnoApm]::ZanfoNs_Init.\n");
    return 0;
}

int32_t ZanfoNs_set_policy(NsInst* inst, uint32_t policy, float aux_value) {
    using namespace zanfo_ns_detail;
    if (inst == nullptr) return -1;
    // Widening to 64 bits keeps the stored -1 apart from 0xFFFFFFFF, which becomes 4294967295.
    // Compared as int32_t with uint32_t the two would match, and that policy would return 0 here
    // instead of being refused by the core.
    if (static_cast<int64_t>(policy) == inst->policy) return 0;
    const int32_t result = NsCore_SetPolicy(inst->core, policy);
    if (result < 0) return result;
    APM_LOG(kSource, "ZanfoNs_set_policy, set mode: %d, %d.\n", static_cast<int>(policy),
            AuxForLog(aux_value));
    inst->policy = static_cast<int32_t>(policy);
    return 0;
}

void ZanfoNs_set_frame_mode(NsInst* inst, uint32_t mode20) {
    if (inst == nullptr) return;
    if (inst->rate == 8000 && mode20 == 0) {
        if (inst->frame_mode == 0) inst->frame_mode = 1;
        APM_LOG(zanfo_ns_detail::kSource,
                "ZanfoNs_set_frame_mode, 10 ms blocks at 8000 Hz: 20 ms blocks kept.\n");
        return;
    }
    inst->frame_mode = static_cast<int32_t>(mode20);
    NsCore_SetFrameMode(inst->core, inst->frame_mode);
}

void ZanfoNs_Analyze(NsInst* inst, const float* band0) {
    if (inst == nullptr || band0 == nullptr || inst->band_len == 0) return;
    const size_t n = static_cast<size_t>(inst->band_len);
    float* stage = inst->analysis_stage[0];
    if (inst->frame_mode == 0) {
        std::memcpy(stage, band0, n * sizeof(float));
    } else if (inst->analyze_phase == 0) {
        std::memcpy(stage, band0, n * sizeof(float));
        inst->analyze_phase = 1;
        return;
    } else {
        std::memcpy(stage + n, band0, n * sizeof(float));
        inst->analyze_phase = 0;
    }
    // With analysis called ahead of processing, level_decision still describes the previous frame.
    // In paired mode the values held at the second frame stand for the whole block.
    NsCore_Analyze(inst->core, stage, static_cast<uint32_t>(inst->level_decision), inst->music_flag,
                   inst->music_now);
}

int32_t ZanfoNs_set_music_flags(NsInst* inst, int32_t music_flag, int32_t music_now) {
    if (inst == nullptr) return 0;
    inst->music_flag = static_cast<uint8_t>(music_flag);
    inst->music_now = static_cast<uint8_t>(music_now);
    return 0;
}

int32_t ZanfoNs_Process(NsInst* inst, float* const* in, int32_t num_bands, float* const* out) {
    using namespace zanfo_ns_detail;
    if (inst == nullptr) {
        APM_LOG(kSource, "[ZafnoApm]::ZanfoNs_Process handle id null.\n");
        return -1;
    }
    if (inst->band_len == 0) {
        APM_LOG(kSource, "[ZafnoApm]::ZanfoNs_Process not initialised.\n");
        return -1;
    }
    if (num_bands != inst->num_bands) {
        APM_LOG(kSource, "[ZafnoApm]::ZanfoNs_Process num bands error: %d.\n",
                static_cast<int>(inst->num_bands));
        return -2;
    }
    // Checked before any state changes, so a refused call leaves the level detector and the
    // pairing as they were.
    bool bands_given = in != nullptr && out != nullptr;
    for (int32_t k = 0; bands_given && k < num_bands; ++k) {
        bands_given = in[k] != nullptr && out[k] != nullptr;
    }
    if (!bands_given) {
        APM_LOG(kSource, "[ZafnoApm]::ZanfoNs_Process null band.\n");
        return -1;
    }
    const size_t n = static_cast<size_t>(inst->band_len);
    const size_t bands = static_cast<size_t>(num_bands);

    int16_t pcm[kNsFrameMax];
    FloatToS16Sat(in[0], static_cast<int32_t>(n), pcm);
    inst->level_decision = levelvad_proc(&inst->level_vad, pcm, static_cast<int32_t>(n));

    // The core is asked for its policy because inst->policy stays 0 after the switch; without that
    // test every active music frame would set and log it again.
    if (inst->policy == 0 && inst->level_decision != 0 && inst->music_flag != 0 &&
        NsCore_GetPolicy(inst->core) != 2) {
        NsCore_SetPolicy(inst->core, 2);
        APM_LOG(kSource, "ZanfoNs_Process, change to musicmode：%d=》2, \n", inst->policy);
    }

    if (inst->frame_mode == 0) {
        for (size_t k = 0; k < bands; ++k) std::memcpy(inst->core_in[k], in[k], n * sizeof(float));
        NsCore_Process(inst->core, inst->core_in_band, bands, inst->core_out_band);
        for (size_t k = 0; k < bands; ++k)
            std::memcpy(inst->out_stage[k], inst->core_out[k], n * sizeof(float));
    } else if (inst->process_phase == 0) {
        // At 16000 Hz, n is 160. Frame 1 fills core_in[0..159] and returns the cleared
        // core_out[160..319]; frame 2 fills the other half, runs the core and returns
        // core_out[0..159]; frame 3 returns core_out[160..319] before frame 4 overwrites it.
        for (size_t k = 0; k < bands; ++k) {
            std::memcpy(inst->core_in[k], in[k], n * sizeof(float));
            std::memcpy(inst->out_stage[k], inst->core_out[k] + n, n * sizeof(float));
        }
        inst->process_phase = 1;
    } else {
        for (size_t k = 0; k < bands; ++k)
            std::memcpy(inst->core_in[k] + n, in[k], n * sizeof(float));
        NsCore_Process(inst->core, inst->core_in_band, bands, inst->core_out_band);
        for (size_t k = 0; k < bands; ++k)
            std::memcpy(inst->out_stage[k], inst->core_out[k], n * sizeof(float));
        inst->process_phase = 0;
    }
    // Written only after every input band has been copied, which is what lets `in` and `out` share
    // buffers.
    for (size_t k = 0; k < bands; ++k) std::memcpy(out[k], inst->out_stage[k], n * sizeof(float));
    return 0;
}

}  // namespace zanfo_apm
