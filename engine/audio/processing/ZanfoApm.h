#pragma once
// The voice-processing module's interface: ZanfoAP_Create with four switches (echo cancellation,
// noise suppression, gain control, howling detection), ZanfoAP_Init with channel counts (1 or 2)
// and the near, far and output rates (8000, 16000, 22050, 24000, 32000, 44100, 48000 Hz), then
// per 10 ms ZanfoAP_ProcessRenderAudio with the far frame and ZanfoAP_ProcessCaptureAudio with
// the near frame, ZanfoAP_SetConfig by id at any time, ZanfoAP_Destroy at the end.
// Audio is interleaved 16-bit PCM; counts are samples over all channels. Calls of any length are
// re-framed through staging rings (at most kApmStagingRoom samples queued).
// Results: 0, or the module's codes (ZanfoApmHandle.h: 1 not initialised or refused rate, 2-5 a
// sub-module's set-up, 6 frame processing, 7 channel counts, 200 allocation, 201 a null handle or
// pointer, a negative count or a call past the staging room). Every refusal is logged first
// (through the voice-processing log, source "zanfo_apm"), except a null handle at Init and
// SetConfig.
// Ownership: ZanfoAP_Create allocates the handle and everything the frame path needs;
// ZanfoAP_Destroy releases it (ZanfoAPHandlePtr for C++ owners).
// Thread contract: one handle, one thread at a time; the instance count and the log callback are
// process-wide atomics.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ZanfoApmHandle.h"

namespace zanfo_apm {

// The module's source name in the voice-processing log.
inline constexpr const char* kApmSource = "zanfo_apm";

// Samples a staging ring can hold.
inline constexpr int32_t kApmStagingRoom = zanfo_aem::kBufMemorySlots - 1;

ZanfoAPHandle* ZanfoAP_Create(uint8_t aecOn, uint8_t ansOn, uint8_t agcOn, uint8_t hdOn);
int32_t ZanfoAP_Init(ZanfoAPHandle* handle, int32_t micNum, int32_t refNum, int32_t nearRate,
                     int32_t farRate, int32_t outRate);
int32_t ZanfoAP_ProcessRenderAudio(ZanfoAPHandle* handle, const int16_t* farPcm, int32_t samples);
// outPcm needs room for samples x OutRate / NearRate + 1 values; *outSamples receives the count
// written.
int32_t ZanfoAP_ProcessCaptureAudio(ZanfoAPHandle* handle, const int16_t* nearPcm, int32_t samples,
                                    int16_t* outPcm, int32_t* outSamples);
// value points to the id's value: one byte, 16 or 32 bits, or the 48-byte record of id 501.
int32_t ZanfoAP_SetConfig(ZanfoAPHandle* handle, int32_t id, const void* value);
int32_t ZanfoAP_Destroy(ZanfoAPHandle* handle);
int32_t ZanfoAP_SetLogCallback(ZanfoApmLogCallback callback);
// Handles created and not yet destroyed.
int32_t ZanfoAP_InstanceCount();

// Internal steps, called with checked arguments.
int32_t ZanfoAP_ConfigAec(ZanfoAPHandle* handle);
int32_t ZanfoAP_ConfigAns(ZanfoAPHandle* handle);
void ZanfoAP_ConfigHowling(ZanfoAPHandle* handle);
// Creates, resets and configures the howling detectors of the microphone channels (with
// missingOnly, of those without one). 0, or 5.
int32_t ZanfoAP_SetUpHowling(ZanfoAPHandle* handle, bool missingOnly);
int32_t ZanfoAP_ProcessCaptureFrame(ZanfoAPHandle* handle, const int16_t* nearFrame,
                                    int16_t* outFrame);
int32_t ZanfoAP_ProcessRenderFrame(ZanfoAPHandle* handle, const int16_t* farFrame);
// One internal frame of every microphone channel, in place: 0, or 6.
int32_t ZanfoAP_ProcessCaptureCore(ZanfoAPHandle* handle, int16_t* const* frames);
// One AecRate frame of every reference channel: 0, or 100.
int32_t ZanfoAP_ProcessRenderCore(ZanfoAPHandle* handle, int16_t* const* frames);
// Saturating float-to-16-bit conversion of `bands` bands of `length` values.
void ZanfoAP_BandsToInt16(const float* const* in, int16_t* const* out, int32_t bands,
                          int32_t length);

struct ZanfoAPHandleDeleter {
    void operator()(ZanfoAPHandle* handle) const { ZanfoAP_Destroy(handle); }
};
using ZanfoAPHandlePtr = std::unique_ptr<ZanfoAPHandle, ZanfoAPHandleDeleter>;

}  // namespace zanfo_apm
