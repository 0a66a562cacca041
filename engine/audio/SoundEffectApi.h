#pragma once
// SoundEffectApi: the sound-effect functions that decoder ports call (tempo, rate, pitch and the
// voice-changer presets on one mono channel), as a replaceable table. The default table runs
// tempo, rate and pitch over libsoundtouch (one mono 44.1 kHz instance per handle); voice-changer
// presets are accepted, logged once and pass audio unchanged until a real table is installed.
// process: *outCount holds the room of `out` in samples on entry and the samples written on return;
// samples that do not fit stay in the handle for the next call. Answers 0, negative on failure.
// Thread contract: install a table before conferences use it (the swap is atomic, the table must
// outlive its users); a handle is used by one thread at a time.

#include <cstdint>

namespace zerivo::nerbo {

struct SoundEffect;  // opaque, owned by the table that made it

struct SoundEffectApi {
    SoundEffect* (*create)(int sampleRate, int channels);
    void (*destroy)(SoundEffect* handle);
    int (*process)(SoundEffect* handle, const int16_t* in, int count, int16_t* out, int* outCount);
    int (*setPitchSemiTones)(SoundEffect* handle, int semitones);    // -12..12
    int (*setTempoChange)(SoundEffect* handle, float percent);       // -50..100
    int (*setRateChange)(SoundEffect* handle, float percent);        // -50..100
    int (*setVoiceChangerPreMode)(SoundEffect* handle, int preset);  // 1..11
};

// The libsoundtouch-backed defaults.
const SoundEffectApi& DefaultSoundEffectApi();
// The table in force (the default until one is installed).
const SoundEffectApi& CurrentSoundEffectApi();
// Installs `api` (null: the default). Every function of a given table must be set.
void SetSoundEffectApi(const SoundEffectApi* api);

}  // namespace zerivo::nerbo
