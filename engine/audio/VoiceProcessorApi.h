#pragma once
// VoiceProcessorApi: the voice-processing functions (echo cancellation and noise suppression on
// one near and one far mono channel) that the conference's echo step calls, as a replaceable
// table. The default table calls the voice-processing module (ZanfoApm.h): its non-zero results
// come back negated, the ids 102, 103 and 202 (which the conference hands as 16-bit values) are
// widened to the 32 bits the module reads, and the one-argument log function receives the
// module's log lines. DefaultVoiceProcessorSetting and DefaultVoiceProcessorRates read the
// module's handle.
// processCapture: *outCount holds the room of `out` on entry and the samples written on return;
// a room below count x outRate / nearRate + 1 is refused before the module runs.
// Answers 0, negative on failure.
// Thread contract: install a table before conferences use it (the swap is atomic, the table must
// outlive its users); a handle is used by one thread at a time.

#include <cstdint>

namespace zerivo::nerbo {

struct VoiceProcessor;  // opaque, owned by the table that made it

using VoiceProcessorLog = void (*)(const char* text);

struct VoiceProcessorApi {
    VoiceProcessor* (*create)(int a, int b, int c, int d);
    int (*init)(VoiceProcessor* handle, int micChannels, int refChannels, int nearRate, int farRate,
                int outRate);
    int (*setConfig)(VoiceProcessor* handle, int id, const void* value);
    int (*processRender)(VoiceProcessor* handle, const int16_t* far, int count);
    int (*processCapture)(VoiceProcessor* handle, const int16_t* near, int count, int16_t* out,
                          int* outCount);
    void (*destroy)(VoiceProcessor* handle);
    void (*setLogCallback)(VoiceProcessorLog log);
};

// Setting ids the conference uses; 101 and 201 are u16 flags, the others u16 values.
inline constexpr int kVoiceAecOn = 101;
inline constexpr int kVoiceAecMode = 102;
inline constexpr int kVoiceAecLevel = 103;
inline constexpr int kVoiceNsOn = 201;
inline constexpr int kVoiceNsLevel = 202;

const VoiceProcessorApi& DefaultVoiceProcessorApi();
const VoiceProcessorApi& CurrentVoiceProcessorApi();
// Installs `api` (null: the default). Every function of a given table must be set.
void SetVoiceProcessorApi(const VoiceProcessorApi* api);
// A setting of a default handle as the module holds it (101 and 201 the switches, 102 the NLP
// mode, 103 the delay-agnostic value, 202 the noise policy); false for other ids or handles.
bool DefaultVoiceProcessorSetting(const VoiceProcessor* handle, int id, uint16_t* value);
// Rates given to a default handle's init (0 before it); false for other handles.
bool DefaultVoiceProcessorRates(const VoiceProcessor* handle, int* nearRate, int* farRate,
                                int* outRate);

}  // namespace zerivo::nerbo
