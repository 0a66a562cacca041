#include "engine/audio/VoiceProcessorApi.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kMagic = 0x56505231;

struct Setting {
    int id = 0;
    bool set = false;
    uint16_t value = 0;
};

}  // namespace

struct VoiceProcessor {
    uint32_t magic = kMagic;
    int nearRate = 0;
    int farRate = 0;
    int outRate = 0;
    Setting settings[5] = {
        {kVoiceAecOn}, {kVoiceAecMode}, {kVoiceAecLevel}, {kVoiceNsOn}, {kVoiceNsLevel}};
};

namespace {

std::atomic<VoiceProcessorLog> g_log{nullptr};

VoiceProcessor* Create(int, int, int, int) {
    return new (std::nothrow) VoiceProcessor();
}

int Init(VoiceProcessor* handle, int micChannels, int refChannels, int nearRate, int farRate,
         int outRate) {
    if (!handle || micChannels != 1 || refChannels != 1) return -1;
    handle->nearRate = nearRate;
    handle->farRate = farRate;
    handle->outRate = outRate;
    return 0;
}

int SetConfig(VoiceProcessor* handle, int id, const void* value) {
    if (!handle || !value) return -1;
    for (Setting& s : handle->settings) {
        if (s.id != id) continue;
        s.value = *static_cast<const uint16_t*>(value);
        s.set = true;
        return 0;
    }
    if (const VoiceProcessorLog log = g_log.load()) log("unknown voice-processing setting");
    return -1;
}

int ProcessRender(VoiceProcessor* handle, const int16_t* far, int count) {
    return handle && (far || count == 0) && count >= 0 ? 0 : -1;
}

int ProcessCapture(VoiceProcessor* handle, const int16_t* near, int count, int16_t* out,
                   int* outCount) {
    if (!handle || !outCount || count < 0 || (count > 0 && (!near || !out))) return -1;
    const int n = std::min(count, *outCount);
    std::copy(near, near + n, out);
    *outCount = n;
    return 0;
}

void Destroy(VoiceProcessor* handle) {
    std::unique_ptr<VoiceProcessor> owned(handle);
}

void SetLogCallback(VoiceProcessorLog log) {
    g_log.store(log);
}

constexpr VoiceProcessorApi kDefaultVoiceProcessorApi = {
    &Create, &Init, &SetConfig, &ProcessRender, &ProcessCapture, &Destroy, &SetLogCallback};

std::atomic<const VoiceProcessorApi*> g_voiceProcessorApi{&kDefaultVoiceProcessorApi};

}  // namespace

const VoiceProcessorApi& DefaultVoiceProcessorApi() {
    return kDefaultVoiceProcessorApi;
}

const VoiceProcessorApi& CurrentVoiceProcessorApi() {
    return *g_voiceProcessorApi.load(std::memory_order_acquire);
}

void SetVoiceProcessorApi(const VoiceProcessorApi* api) {
    g_voiceProcessorApi.store(api ? api : &kDefaultVoiceProcessorApi, std::memory_order_release);
}

bool DefaultVoiceProcessorSetting(const VoiceProcessor* handle, int id, uint16_t* value) {
    if (!handle || handle->magic != kMagic) return false;
    for (const Setting& s : handle->settings) {
        if (s.id == id && s.set) {
            if (value) *value = s.value;
            return true;
        }
    }
    return false;
}

bool DefaultVoiceProcessorRates(const VoiceProcessor* handle, int* nearRate, int* farRate,
                                int* outRate) {
    if (!handle || handle->magic != kMagic) return false;
    if (nearRate) *nearRate = handle->nearRate;
    if (farRate) *farRate = handle->farRate;
    if (outRate) *outRate = handle->outRate;
    return true;
}

}  // namespace zerivo::nerbo
