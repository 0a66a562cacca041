/*
 * Cuts input of any length into whole blocks for the effect handle and shares the results between
 * the caller's buffer and a held store. In one Process call, held samples go out first, input then
 * gathers in pending, and each full block is run into produced. New output goes straight to the
 * caller only while nothing is held, which keeps the samples in order. Callers reach these
 * functions through a table behind an atomic pointer.
 */
#include "engine/audio/SoundEffectApi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "engine/audio/AudioLog.h"
#include "engine/audio/effects/SoundEffectInterface.h"

namespace zerivo::nerbo {
namespace sound_effect_adapter {

// 960 samples; the fixed arrays below are sized from it.
constexpr int kMaxBlock = 48000 / 100 * 2;  // one 10 ms block at the highest rate, stereo

}  // namespace sound_effect_adapter

struct SoundEffect {
    zanfo_aem::SoundEffectPtr handle;
    int block = 0;   // samples of one 10 ms block, all channels
    // Stays below block between calls, so Process can take at least one sample on each pass.
    int queued = 0;  // input samples waiting for a whole block
    // The waiting output is held[heldStart] up to, not including, held[heldStart + heldCount].
    int heldStart = 0;
    int heldCount = 0;
    bool overflowLogged = false;
    int16_t pending[sound_effect_adapter::kMaxBlock];
    int16_t produced[2 * sound_effect_adapter::kMaxBlock];  // a slowing tempo doubles a block
    int16_t held[kSoundEffectHeldSamples];
};

namespace sound_effect_adapter {

SoundEffect* Create(int sampleRate, int channels) {
    // The lower rate limit keeps block at 1 or more; with a block of 0 the loop in Process would
    // take nothing and never end. The upper limits keep block within kMaxBlock.
    if (channels < 1 || channels > 2 || sampleRate < 100 || sampleRate > 48000) {
        AudioLog("[audio]:sound effect refused rate %d channels %d\n", sampleRate, channels);
        return nullptr;
    }
    auto effect = std::unique_ptr<SoundEffect>(new (std::nothrow) SoundEffect());
    if (!effect) {
        AudioLog("[audio]:sound effect: no memory\n");
        return nullptr;
    }
    effect->handle.reset(zanfo_aem::SoundEffect_Create(sampleRate, channels));
    if (!effect->handle) return nullptr;  // the handle logged why
    effect->block = sampleRate / 100 * channels;
    return effect.release();
}

void Destroy(SoundEffect* effect) {
    std::unique_ptr<SoundEffect> owned(effect);
}

// Appends to the held output; what does not fit is dropped (logged once per overflow).
void Hold(SoundEffect* effect, const int16_t* samples, int n) {
    // Moves the waiting samples to the front when the new ones would run past the end. With
    // heldStart 10000, heldCount 6000 and n 1000 the end would be 17000, past 16384; after the
    // move all 1000 fit. The two ranges may overlap, hence memmove.
    if (effect->heldStart + effect->heldCount + n > kSoundEffectHeldSamples) {
        std::memmove(effect->held, effect->held + effect->heldStart,
                     static_cast<size_t>(effect->heldCount) * sizeof(int16_t));
        effect->heldStart = 0;
    }
    // Less than n only after the move above, when heldStart is 0, so the copy ends inside the
    // array either way.
    const int fits = std::min(n, kSoundEffectHeldSamples - effect->heldCount);
    std::memcpy(effect->held + effect->heldStart + effect->heldCount, samples,
                static_cast<size_t>(fits) * sizeof(int16_t));
    effect->heldCount += fits;
    if (fits < n && !effect->overflowLogged) {
        AudioLog("[audio]:sound effect output not taken, %d samples dropped\n", n - fits);
    }
    // A call in which everything fits arms the log line again.
    effect->overflowLogged = fits < n;
}

int Process(SoundEffect* effect, const int16_t* in, int count, int16_t* out, int* outCount) {
    if (!effect || !outCount || count < 0 || *outCount < 0 || (count > 0 && !in) ||
        (*outCount > 0 && !out)) {
        AudioLog("[audio]:sound effect process refused: effect %p in %p count %d out %p\n",
                 static_cast<void*>(effect), static_cast<const void*>(in), count,
                 static_cast<void*>(out));
        return -1;
    }
    const int room = *outCount;
    // What an earlier call could not give comes first.
    int written = std::min(room, effect->heldCount);
    if (written > 0) {
        std::memcpy(out, effect->held + effect->heldStart,
                    static_cast<size_t>(written) * sizeof(int16_t));
        effect->heldStart += written;
        effect->heldCount -= written;
        if (effect->heldCount == 0) effect->heldStart = 0;
    }
    int result = 0;
    for (int taken = 0; taken < count;) {
        // With a block of 160, 100 samples queued and 400 coming in, the passes take 60, 160, 160
        // and 20; the last 20 stay queued.
        const int n = std::min(count - taken, effect->block - effect->queued);
        std::memcpy(effect->pending + effect->queued, in + taken,
                    static_cast<size_t>(n) * sizeof(int16_t));
        effect->queued += n;
        taken += n;
        if (effect->queued < effect->block) break;
        // Cleared before the effect runs, so a block that fails is discarded and not tried again.
        effect->queued = 0;
        int got = 0;
        const int rc = zanfo_aem::SoundEffect_Process(effect->handle.get(), effect->pending,
                                                      effect->block, effect->produced, &got);
        if (rc != 0) {
            // The remaining blocks still run; the last failure code is returned, and outCount
            // still reports what was written.
            result = rc;
            continue;
        }
        // Keeps the copies below within the two blocks that produced has room for.
        got = std::clamp(got, 0, 2 * effect->block);
        // Once something is held, later output must queue behind it even if out has room. With
        // room 200 and two results of 160, the first goes out whole, the second gives 40 and holds
        // 120.
        const int direct = effect->heldCount == 0 ? std::min(got, room - written) : 0;
        if (direct > 0) {
            std::memcpy(out + written, effect->produced,
                        static_cast<size_t>(direct) * sizeof(int16_t));
            written += direct;
        }
        if (got > direct) Hold(effect, effect->produced + direct, got - direct);
    }
    *outCount = written;
    return result;
}

int SetPitchSemiTones(SoundEffect* effect, int semitones) {
    // A null effect is passed on as a null handle, so the called function decides the answer; the
    // setters below do the same.
    return zanfo_aem::SoundEffect_SetPitchSemiTones(effect ? effect->handle.get() : nullptr,
                                                    static_cast<float>(semitones));
}

int SetTempoChange(SoundEffect* effect, float percent) {
    return zanfo_aem::SoundEffect_SetTempoChange(effect ? effect->handle.get() : nullptr, percent);
}

int SetRateChange(SoundEffect* effect, float percent) {
    return zanfo_aem::SoundEffect_SetRateChange(effect ? effect->handle.get() : nullptr, percent);
}

int SetVoiceChangerPreMode(SoundEffect* effect, int preset) {
    return zanfo_aem::SoundEffect_SetVoiceChangerPreMode(effect ? effect->handle.get() : nullptr,
                                                         preset);
}

constexpr SoundEffectApi kDefaultSoundEffectApi = {&Create,
                                                   &Destroy,
                                                   &Process,
                                                   &SetPitchSemiTones,
                                                   &SetTempoChange,
                                                   &SetRateChange,
                                                   &SetVoiceChangerPreMode};

std::atomic<const SoundEffectApi*> g_soundEffectApi{&kDefaultSoundEffectApi};

}  // namespace sound_effect_adapter

const SoundEffectApi& DefaultSoundEffectApi() {
    return sound_effect_adapter::kDefaultSoundEffectApi;
}

const SoundEffectApi& CurrentSoundEffectApi() {
    // Pairs with the release store in SetSoundEffectApi, so a table filled in before it was
    // installed is seen complete.
    return *sound_effect_adapter::g_soundEffectApi.load(std::memory_order_acquire);
}

void SetSoundEffectApi(const SoundEffectApi* api) {
    // Null is replaced here, so the pointer that CurrentSoundEffectApi dereferences is never null.
    sound_effect_adapter::g_soundEffectApi.store(
        api ? api : &sound_effect_adapter::kDefaultSoundEffectApi, std::memory_order_release);
}

}  // namespace zerivo::nerbo
