#include "engine/audio/SoundEffectApi.h"

#include <soundtouch/SoundTouch.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {

struct SoundEffect {
    soundtouch::SoundTouch touch;
    bool used = false;  // once audio went through the stretcher it keeps going through it
    bool voicePresetLogged = false;
    float scratch[4096];
};

namespace {

// libSoundTouch is built for fast math: loading it turns on flush-to-zero and denormals-are-zero
// in the loading thread, and every thread made later inherits them, so the host's arithmetic
// would change (1e-40 written to a project file as 0). Its constructor runs before this file's
// initialisers: put the IEEE mode back.
const bool kSoundEffectIeeeModeRestored = [] {
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
    return true;
}();

SoundEffect* Create(int sampleRate, int channels) {
    if (sampleRate < 1 || sampleRate > 192000 || channels != 1) return nullptr;
    auto effect = std::unique_ptr<SoundEffect>(new (std::nothrow) SoundEffect());
    if (!effect) return nullptr;
    effect->touch.setSampleRate(static_cast<unsigned>(sampleRate));
    effect->touch.setChannels(1);
    return effect.release();
}

void Destroy(SoundEffect* handle) {
    std::unique_ptr<SoundEffect> owned(handle);
}

int Process(SoundEffect* handle, const int16_t* in, int count, int16_t* out, int* outCount) {
    if (!handle || !outCount || count < 0 || *outCount < 0 || (count > 0 && !in)) return -1;
    const int room = *outCount;
    if (room > 0 && !out) return -1;
    soundtouch::SoundTouch& touch = handle->touch;
    if (!handle->used) {
        // Nothing was ever stretched: the samples pass as they are.
        const int n = std::min(count, room);
        std::copy(in, in + n, out);
        *outCount = n;
        return 0;
    }
    constexpr int kChunk = 4096;
    for (int done = 0; done < count;) {
        const int n = std::min(kChunk, count - done);
        for (int i = 0; i < n; ++i) handle->scratch[i] = in[done + i] / 32768.0f;
        touch.putSamples(handle->scratch, static_cast<unsigned>(n));
        done += n;
    }
    int written = 0;
    while (written < room) {
        const int want = std::min(kChunk, room - written);
        const auto got =
            static_cast<int>(touch.receiveSamples(handle->scratch, static_cast<unsigned>(want)));
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) {
            const float v = handle->scratch[i] * 32768.0f;
            out[written + i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
        }
        written += got;
    }
    *outCount = written;
    return 0;
}

int SetPitchSemiTones(SoundEffect* handle, int semitones) {
    if (!handle) return -1;
    handle->touch.setPitchSemiTones(std::clamp(semitones, -12, 12));
    handle->used = true;
    return 0;
}

int SetTempoChange(SoundEffect* handle, float percent) {
    if (!handle) return -1;
    handle->touch.setTempoChange(std::clamp(percent, -50.0f, 100.0f));
    handle->used = true;
    return 0;
}

int SetRateChange(SoundEffect* handle, float percent) {
    if (!handle) return -1;
    handle->touch.setRateChange(std::clamp(percent, -50.0f, 100.0f));
    handle->used = true;
    return 0;
}

int SetVoiceChangerPreMode(SoundEffect* handle, int preset) {
    if (!handle) return -1;
    if (preset < 1 || preset > 11) {
        AudioLog("[audio]:voice changer mode is erro %d\n", preset);
        return -1;
    }
    if (!handle->voicePresetLogged) {
        handle->voicePresetLogged = true;
        AudioLog("[audio]:voice changer preset %d has no effect in this build\n", preset);
    }
    return 0;
}

constexpr SoundEffectApi kDefaultSoundEffectApi = {&Create,
                                                   &Destroy,
                                                   &Process,
                                                   &SetPitchSemiTones,
                                                   &SetTempoChange,
                                                   &SetRateChange,
                                                   &SetVoiceChangerPreMode};

std::atomic<const SoundEffectApi*> g_soundEffectApi{&kDefaultSoundEffectApi};

}  // namespace

const SoundEffectApi& DefaultSoundEffectApi() {
    return kDefaultSoundEffectApi;
}

const SoundEffectApi& CurrentSoundEffectApi() {
    return *g_soundEffectApi.load(std::memory_order_acquire);
}

void SetSoundEffectApi(const SoundEffectApi* api) {
    g_soundEffectApi.store(api ? api : &kDefaultSoundEffectApi, std::memory_order_release);
}

}  // namespace zerivo::nerbo
