#pragma once
// VoiceProcessorApi: the voice-processing functions (echo cancellation and noise suppression on
// one near and one far mono channel) that the conference's echo step calls, as a replaceable
// table. The default table passes the near signal unchanged and stores its settings, which
// DefaultVoiceProcessorSetting reads back.
// processCapture: *outCount holds the room of `out` on entry and the samples written on return.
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
// A setting stored by a default handle; false when never set or not a default handle.
bool DefaultVoiceProcessorSetting(const VoiceProcessor* handle, int id, uint16_t* value);
// Rates given to a default handle's init (0 before it).
bool DefaultVoiceProcessorRates(const VoiceProcessor* handle, int* nearRate, int* farRate,
                                int* outRate);

}  // namespace zerivo::nerbo
