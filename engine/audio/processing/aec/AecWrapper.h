#pragma once
// One echo-canceller instance as voice processing sees it: 10 ms float frames on the 16-bit
// scale, split into bands by the caller (8 and 16 kHz one band, 32 kHz two, 48 kHz three of 160
// samples). Over the front end (EchoCancellation.h) it keeps the settings for re-initialisation,
// bypasses the software canceller while a platform canceller is in use until echo leaks through
// it (EchoLeak.h), aligns the far end by fingerprints in delay-agnostic mode (ECAlign,
// EchoDelay.h), falls back to NLP mode 0 in its configuration copy while unaligned, writes
// optional raw PCM dumps under the application's Documents folder and fills AecStatus.
// Results: 0; -1 (logged) for a null instance or record; -2 (logged) for a frame that is not one
// 10 ms frame of the instance; the front end's codes 12000-12004 (logged, nothing processed) and
// its warning 12050 (a reported delay outside 0..500 ms) with a processed frame.
// Ownership: Aec_Create allocates one instance with every buffer (null, nothing kept, when memory
// runs out); Aec_Destory frees it (AecInstPtr for C++ owners). No call allocates afterwards
// except the opening of dump files. Thread contract: one instance, one thread at a time; the
// dump counter is a process-wide atomic that only grows.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/audio/processing/aec/AecCore.h"
#include "engine/audio/processing/aec/EchoCancellation.h"
#include "engine/audio/processing/aec/EchoDelay.h"
#include "engine/audio/processing/aec/EchoLeak.h"

namespace zanfo_apm {

inline constexpr int32_t kAecMaxFrame = 480;
inline constexpr int32_t kAecStatusSlots = 31;
inline constexpr int32_t kAecLoudCountdown = 500;
inline constexpr int32_t kAecHardLeakMs = 201;
inline constexpr int32_t kAecAlignMarginMs = 30;
inline constexpr int32_t kAecBadFrame = -2;

// 31 slots of 32 bits; slots 2, 4, 25, 28 and 30 hold floats (read them with AecStatus_Float).
struct AecStatus {
    int32_t slot[kAecStatusSlots];
};

inline float AecStatus_Float(const AecStatus& status, int32_t index) {
    float value;
    std::memcpy(&value, &status.slot[index], sizeof(value));
    return value;
}

inline void AecStatus_SetFloat(AecStatus* status, int32_t index, float value) {
    std::memcpy(&status->slot[index], &value, sizeof(value));
}

struct AecInst {
    int32_t rate;  // 0 until Aec_Init succeeds
    int32_t frame_samples;
    int32_t band_samples;
    int32_t bands;
    int32_t nlp_mode;
    int32_t enable_speex;
    int32_t extended_filter;
    int32_t refine_filter;
    int32_t delay_agnostic;
    int32_t enable_reinit;
    int32_t dump_on;
    AecConfig config;
    EchoCancellationPtr aec;
    ECLeak leak;
    ECAlign align;
    float last_delay_ms;
    float leak_flag;
    int32_t leak_ms;
    float leak_ratio;
    int32_t is_hard_aec_used;
    int32_t hard_aec_leak;
    float saved_far[kAecMaxFrame];
    int32_t aligned_once;
    int32_t device_mode;
    int16_t dump_scratch[kAecMaxFrame];
    AecDumpFile near_dump;
    AecDumpFile far_dump;
    AecDumpFile out_dump;
    AecDumpFile info_dump;
    int32_t dump_index;  // the number in this instance's dump file names
    int32_t near_frames;
    int32_t far_frames;
    float far_level;
    int32_t loud_countdown;
    int32_t far_loud;
    int32_t near_started;
    float aligned_far_level;
    int16_t near16[kAecMaxFrame];
    int16_t aligned16[kAecMaxFrame];
    float aligned_far[kAecMaxFrame];
};

AecInst* Aec_Create();
void Aec_Destory(AecInst* inst);
// rate 8000, 16000, 32000 or 48000, nlp_mode 0..6 (else 12004, nothing changed).
int32_t Aec_Init(AecInst* inst, int32_t rate, int32_t nlp_mode, int32_t enable_speex);
int32_t Aec_set_config(AecInst* inst, int32_t nlp_mode, int32_t skew_mode, int32_t metrics_mode,
                       int32_t delay_logging);
int32_t Aec_SetEnableSpeex(AecInst* inst, int32_t value);
int32_t Aec_SetExtendedFilter(AecInst* inst, int32_t value);
int32_t Aec_SetRefineFilter(AecInst* inst, int32_t value);
int32_t Aec_SetDelayAgnostic(AecInst* inst, int32_t value);
// Alignment preset 0..3 (else -1, logged).
int32_t Aec_SetAlignMode(AecInst* inst, int32_t preset);
int32_t Aec_SetHardAecUsed(AecInst* inst, int32_t value);
int32_t Aec_SetAudioDeviceMode(AecInst* inst, int32_t mode);
int32_t Aec_ReInitFarendBuffer(AecInst* inst);
int32_t Aec_SetReinit(AecInst* inst, int32_t value);
int32_t Aec_EnableAudioDump(AecInst* inst, int32_t on);
// One far frame of band 0: n = band samples.
int32_t Aec_BufferFarend(AecInst* inst, const float* far, int32_t n);
// One near frame: `bands` bands as the instance has, `samples` over all bands.
int32_t Aec_Process(AecInst* inst, const float* const* near, int32_t bands, float* const* out,
                    int32_t samples, int16_t delay_ms, int32_t skew);
int32_t Aec_GetStatus(AecInst* inst, AecStatus* status);

// Internal steps of the far and near paths, called with checked arguments.
int32_t Aec_PushFarend(AecInst* inst, const float* far, int32_t n);
int32_t Zanfo_Aec_Process(AecInst* inst, const float* const* near, int32_t bands, float* const* out,
                          int32_t samples, int16_t delay_ms, int32_t skew);
int32_t Aec_ReInit(AecInst* inst);
// Dump helpers: open a new set of files, close them, write band 0 or an info record.
void Aec_OpenDumps(AecInst* inst);
void Aec_CloseDumps(AecInst* inst);
void Aec_DumpBand(AecInst* inst, std::FILE* file, const float* band);
void Aec_DumpInfo(AecInst* inst, int16_t record);

struct AecInstDeleter {
    void operator()(AecInst* inst) const { Aec_Destory(inst); }
};
using AecInstPtr = std::unique_ptr<AecInst, AecInstDeleter>;

}  // namespace zanfo_apm
