#pragma once
// SoundEffectApi: the sound-effect functions that decoder ports call (tempo, rate, pitch and the
// voice-changer presets), as a replaceable table. The default table is an adapter over the
// sound-effect handle (engine/audio/effects/SoundEffectInterface.h): it queues the input and
// hands the handle whole 10 ms blocks (sampleRate / 100 samples per channel, interleaved when
// stereo), as its voice changer core and ten-band equaliser need; a partial block waits for the
// next call. Rates 8000, 16000, 32000, 44100, 48000; 1 or 2 channels (others: create answers null).
// process: *outCount holds the room of `out` in samples on entry and the samples written on return;
// samples that do not fit stay in the adapter for the next call (up to kSoundEffectHeldSamples;
// more is dropped and logged). Answers 0, negative on failure (bad arguments -1, logged; the
// handle's codes otherwise). Presets 0 .. 11 (0: every stage off); others -2, nothing changed.
// Thread contract: install a table before conferences use it (the swap is atomic, the table must
// outlive its users); a handle is used by one thread at a time.

#include <cstdint>

namespace zerivo::nerbo {

struct SoundEffect;  // opaque, owned by the table that made it

// Output the default table keeps for the next call at most, in samples.
inline constexpr int kSoundEffectHeldSamples = 16384;

struct SoundEffectApi {
    SoundEffect* (*create)(int sampleRate, int channels);
    void (*destroy)(SoundEffect* handle);
    int (*process)(SoundEffect* handle, const int16_t* in, int count, int16_t* out, int* outCount);
    int (*setPitchSemiTones)(SoundEffect* handle, int semitones);    // -12..12
    int (*setTempoChange)(SoundEffect* handle, float percent);       // -50..100
    int (*setRateChange)(SoundEffect* handle, float percent);        // -50..100
    int (*setVoiceChangerPreMode)(SoundEffect* handle, int preset);  // 0..11
};

// The adapter over the sound-effect handle.
const SoundEffectApi& DefaultSoundEffectApi();
// The table in force (the default until one is installed).
const SoundEffectApi& CurrentSoundEffectApi();
// Installs `api` (null: the default). Every function of a given table must be set.
void SetSoundEffectApi(const SoundEffectApi* api);

}  // namespace zerivo::nerbo
