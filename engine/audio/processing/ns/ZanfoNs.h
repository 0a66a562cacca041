#pragma once
// The per-channel noise suppressor of the voice-processing module, over one NsCore. Per 10 ms
// frame the module calls ZanfoNs_Analyze with band 0 before echo cancellation,
// ZanfoNs_set_music_flags with its classifier's held flags, then ZanfoNs_Process with every band
// after echo cancellation (in place allowed). Frames are floats in 16-bit scale: 1 band of 80
// samples at 8000 Hz, 1 of 160 at 16000 Hz, 2 at 32000 Hz, 3 at 48000 Hz.
// Frame modes: 0 feeds the core every frame (output delayed by 96 samples at 16 kHz); nonzero
// pairs frames into 20 ms blocks, one frame later (352 samples at 16 kHz; the first frame after
// ZanfoNs_Init is silence). 8000 Hz always runs paired frames, the only blocks its core reads.
// A level detector on band 0 marks quiet frames for the core's quiet noise estimate; in policy 0,
// an active frame under the held music flag switches the core once to the music policy 2 while
// `policy` still reads 0.
// Results: 0; -1 for a null record, a record never initialised, a null band or a policy above 3
// (nothing changed); -2 for a rate outside
// 8000, 16000, 32000, 48000 (ZanfoNs_Init) or a band count other than the record's
// (ZanfoNs_Process). Refusals of ZanfoNs_Process log one line through the voice-processing log;
// ZanfoNs_Analyze, ZanfoNs_set_frame_mode and ZanfoNs_Free ignore a null record.
// Ownership: ZanfoNs_Create allocates the record and its core (null, with nothing left
// allocated, when memory is short); ZanfoNs_Free frees both (ZanfoNsPtr for C++ owners). Nothing
// allocates after creation.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/processing/ns/NsCore.h"

namespace zanfo_apm {

constexpr int32_t kNsFrameMax = 320;  // samples per band of a 20 ms block

struct NsInst {
    NsCore* core;    // owned
    int32_t policy;  // last set through ZanfoNs_set_policy; -1 after ZanfoNs_Init
    uint16_t num_bands;
    int32_t rate;
    int32_t band_len;
    float out_stage[kNsMaxBands][kNsFrameMax];
    float* out_stage_band[kNsMaxBands];
    int32_t frame_mode;
    uint8_t process_phase;
    float core_in[kNsMaxBands][kNsFrameMax];
    float* core_in_band[kNsMaxBands];
    float core_out[kNsMaxBands][kNsFrameMax];
    float* core_out_band[kNsMaxBands];
    uint8_t analyze_phase;
    float analysis_stage[kNsMaxBands][kNsFrameMax];
    float* analysis_stage_band[kNsMaxBands];
    uint8_t music_flag;
    uint8_t music_now;
    LevelVad level_vad;
    int32_t level_decision;  // 1 activity, 0 quiet
};

// Logs "[ZafnoApm]::ZanfoNs_Create.\n"; null (and nothing allocated) when memory is short.
NsInst* ZanfoNs_Create();
void ZanfoNs_Free(NsInst* inst);
int32_t ZanfoNs_Init(NsInst* inst, int32_t rate);
// `aux_value` only appears in the log line of a change.
int32_t ZanfoNs_set_policy(NsInst* inst, uint32_t policy, float aux_value);
void ZanfoNs_set_frame_mode(NsInst* inst, uint32_t mode20);
void ZanfoNs_Analyze(NsInst* inst, const float* band0);
int32_t ZanfoNs_set_music_flags(NsInst* inst, int32_t music_flag, int32_t music_now);
int32_t ZanfoNs_Process(NsInst* inst, float* const* in, int32_t num_bands, float* const* out);

struct ZanfoNsDeleter {
    void operator()(NsInst* inst) const { ZanfoNs_Free(inst); }
};
using ZanfoNsPtr = std::unique_ptr<NsInst, ZanfoNsDeleter>;

}  // namespace zanfo_apm
