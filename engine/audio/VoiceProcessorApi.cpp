/*
 * Fits the module's functions to the table's signatures by checking handles, converting argument
 * widths and making error codes negative. Create builds a marked wrapper around the module's
 * handle, and the other table functions unwrap it. The two readers at the end check the marker
 * through IsDefault before they look inside. The table in force and the log function are
 * process-wide atomics.
 */
#include "engine/audio/VoiceProcessorApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "engine/audio/processing/ZanfoApm.h"

namespace zerivo::nerbo {

namespace voice_processor_api_detail {

constexpr uint32_t kMagic = 0x56505232;

}  // namespace voice_processor_api_detail

// A default handle: the module's handle behind a marker that tells it from other tables' handles.
struct VoiceProcessor {
    uint32_t magic = voice_processor_api_detail::kMagic;
    zanfo_apm::ZanfoAPHandlePtr apm;
};

namespace voice_processor_api_detail {

// The module's callback has no user pointer, so ForwardLog finds its target here.
std::atomic<VoiceProcessorLog> g_log{nullptr};

// The module's log lines reach the engine's one-argument log function.
void ForwardLog(const char* text, int /*length*/) {
    // Loaded once, so the pointer tested is the one called even if another thread clears it in
    // between.
    if (const VoiceProcessorLog log = g_log.load(std::memory_order_acquire)) log(text);
}

int Negative(int32_t result) {
    // Both signs of a code end up negative: 3 and -3 give -3, and 0 stays 0.
    return result > 0 ? -result : result;
}

VoiceProcessor* Create(int a, int b, int c, int d) {
    std::unique_ptr<VoiceProcessor> handle(new (std::nothrow) VoiceProcessor());
    if (!handle) return nullptr;
    // The casts keep the low 8 bits, so 256 would arrive as 0.
    handle->apm.reset(zanfo_apm::ZanfoAP_Create(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                                static_cast<uint8_t>(c), static_cast<uint8_t>(d)));
    // If the module gives no handle, the wrapper is freed here; a wrapper that is returned
    // therefore has apm set, which ProcessCapture relies on when it dereferences it.
    return handle->apm ? handle.release() : nullptr;
}

int Init(VoiceProcessor* handle, int micChannels, int refChannels, int nearRate, int farRate,
         int outRate) {
    if (!handle) return -zanfo_apm::kApmBadArg;
    return Negative(zanfo_apm::ZanfoAP_Init(handle->apm.get(), micChannels, refChannels, nearRate,
                                            farRate, outRate));
}

int SetConfig(VoiceProcessor* handle, int id, const void* value) {
    if (!handle || !value) return -zanfo_apm::kApmBadArg;
    // For these ids only two bytes are read from value and zero-extended, so 0xFFFF arrives as
    // 65535, not -1. Other ids pass the caller's pointer through.
    if (id == kVoiceAecMode || id == kVoiceAecLevel || id == kVoiceNsLevel) {
        // The conference hands 16-bit values where the module reads 32 bits.
        const int32_t wide = *static_cast<const uint16_t*>(value);
        return Negative(zanfo_apm::ZanfoAP_SetConfig(handle->apm.get(), id, &wide));
    }
    return Negative(zanfo_apm::ZanfoAP_SetConfig(handle->apm.get(), id, value));
}

int ProcessRender(VoiceProcessor* handle, const int16_t* far, int count) {
    if (!handle) return -zanfo_apm::kApmBadArg;
    return Negative(zanfo_apm::ZanfoAP_ProcessRenderAudio(handle->apm.get(), far, count));
}

int ProcessCapture(VoiceProcessor* handle, const int16_t* near, int count, int16_t* out,
                   int* outCount) {
    if (!handle || !outCount || count < 0) return -zanfo_apm::kApmBadArg;
    const zanfo_apm::ZanfoAPHandle& h = *handle->apm;
    // With a rate still 0 the room cannot be worked out, and dividing by NearRate would fail, so
    // the module gets the call unchecked.
    if (h.NearRate > 0 && h.OutRate > 0) {
        // 160 samples from 16000 to 48000 need 481, so a room of 480 is refused. The extra one
        // covers the fraction that integer division drops, and 64 bits keep the product from
        // overflowing.
        const int64_t needed = static_cast<int64_t>(count) * h.OutRate / h.NearRate + 1;
        if (*outCount < needed) return -zanfo_apm::kApmBadArg;
    }
    int32_t written = 0;
    const int32_t r =
        zanfo_apm::ZanfoAP_ProcessCaptureAudio(handle->apm.get(), near, count, out, &written);
    // On failure outCount keeps the caller's room value instead of a sample count.
    if (r == 0) *outCount = written;
    return Negative(r);
}

void Destroy(VoiceProcessor* handle) {
    std::unique_ptr<VoiceProcessor> owned(handle);
}

void SetLogCallback(VoiceProcessorLog log) {
    // The target is stored before ForwardLog is installed, so the module's first line finds it.
    // When clearing, ForwardLog drops any line that comes before the module lets go of it.
    g_log.store(log, std::memory_order_release);
    zanfo_apm::ZanfoAP_SetLogCallback(log ? &ForwardLog : nullptr);
}

constexpr VoiceProcessorApi kDefaultVoiceProcessorApi = {
    &Create, &Init, &SetConfig, &ProcessRender, &ProcessCapture, &Destroy, &SetLogCallback};

std::atomic<const VoiceProcessorApi*> g_voiceProcessorApi{&kDefaultVoiceProcessorApi};

bool IsDefault(const VoiceProcessor* handle) {
    // Testing apm as well lets both readers dereference it without a check of their own.
    return handle && handle->magic == kMagic && handle->apm;
}

}  // namespace voice_processor_api_detail

const VoiceProcessorApi& DefaultVoiceProcessorApi() {
    return voice_processor_api_detail::kDefaultVoiceProcessorApi;
}

const VoiceProcessorApi& CurrentVoiceProcessorApi() {
    // Pairs with the release store in SetVoiceProcessorApi, which also replaces null, so this
    // dereference has a table.
    return *voice_processor_api_detail::g_voiceProcessorApi.load(std::memory_order_acquire);
}

void SetVoiceProcessorApi(const VoiceProcessorApi* api) {
    voice_processor_api_detail::g_voiceProcessorApi.store(
        api ? api : &voice_processor_api_detail::kDefaultVoiceProcessorApi,
        std::memory_order_release);
}

bool DefaultVoiceProcessorSetting(const VoiceProcessor* handle, int id, uint16_t* value) {
    if (!voice_processor_api_detail::IsDefault(handle)) return false;
    const zanfo_apm::ZanfoAPHandle& h = *handle->apm;
    int32_t v = 0;
    switch (id) {
        case kVoiceAecOn:
            v = h.AECon;
            break;
        case kVoiceAecMode:
            v = h.NlpMode;
            break;
        case kVoiceAecLevel:
            v = h.DelayAgnostic;
            break;
        case kVoiceNsOn:
            v = h.ANSon;
            break;
        case kVoiceNsLevel:
            v = h.AnsMode;
            break;
        default:
            return false;
    }
    // A null value only asks whether the id is readable. The cast keeps the low 16 bits.
    if (value) *value = static_cast<uint16_t>(v);
    return true;
}

bool DefaultVoiceProcessorRates(const VoiceProcessor* handle, int* nearRate, int* farRate,
                                int* outRate) {
    if (!voice_processor_api_detail::IsDefault(handle)) return false;
    const zanfo_apm::ZanfoAPHandle& h = *handle->apm;
    // Each output pointer may be null on its own, so a caller can ask for one rate.
    if (nearRate) *nearRate = h.NearRate;
    if (farRate) *farRate = h.FarRate;
    if (outRate) *outRate = h.OutRate;
    return true;
}

}  // namespace zerivo::nerbo
