#pragma once
// The sound-effect handle: the one entry to the audio effects. A handle holds, per channel (one or
// two), one instance of every effect stage, and runs the switched-on stages of each channel in a
// fixed order: reverb, pitch shifter, ten-band equaliser, feedback echo, phaser, amplitude
// modulator, voice changer engine, pitch corrector, voice changer core, gain, tempo and rate
// shifter. A new handle passes its input unchanged; the setters and the twelve voice presets
// (SoundEffect_SetVoiceChangerPreMode, modes 0 .. 11) switch stages on and off.
// Blocks: n counts all samples (both channels, interleaved; an odd stereo n drops its last sample);
// at most kSoundEffectMaxMono samples with one channel, kSoundEffectMaxStereo per channel with two;
// the voice changer core and the ten-band equaliser need 10 ms blocks (samplerate / 100 per
// channel). *outcount = samples written, both channels together: 0 while a tempo stage fills, up to
// twice n while a slowing tempo stage catches up, so `out` holds 2 x n samples. `in` may equal
// `out`. Rates 8000, 16000, 32000, 44100, 48000; 1 or 2 channels. Results: 0; -1 null handle
// (logged with the call's text); -2 null buffers, blocks over the limits, non-finite values, modes
// outside 0 .. 11 (logged, nothing changed). Ownership: SoundEffect_Create allocates every stage up
// front (the large records zero-filled, their pages first touched by a stage that runs);
// SoundEffect_Destroy frees them (SoundEffectPtr for C++ owners). Processing allocates
// nothing outside SoundTouch. Thread contract: one thread at a time per handle; handles are
// independent.

#include <cstdint>
#include <memory>

#include "engine/audio/effects/AmplitudeModulator.h"
#include "engine/audio/effects/BandEqualiser.h"
#include "engine/audio/effects/FeedbackEcho.h"
#include "engine/audio/effects/Phaser.h"
#include "engine/audio/effects/PitchCorrector.h"
#include "engine/audio/effects/PresetReverb.h"
#include "engine/audio/effects/SoundTouchStage.h"
#include "engine/audio/effects/VoiceChangerCore.h"
#include "engine/audio/effects/VoiceChangerEngine.h"
#include "engine/audio/effects/ZeroedRecord.h"

namespace zanfo_aem {

inline constexpr int kSoundEffectChannels = 2;
inline constexpr int kSoundEffectWork = 2048;      // samples of each working area
inline constexpr int kSoundEffectMaxMono = 1024;   // samples per call, one channel
inline constexpr int kSoundEffectMaxStereo = 512;  // samples per channel per call, two channels

struct sound_effect_memory {
    StStagePtr pitch_st[kSoundEffectChannels];
    StStagePtr tempo_st[kSoundEffectChannels];
    ReverbPtr reverb[kSoundEffectChannels];
    ZeroedPtr<phaser_memory> phaser[kSoundEffectChannels];
    ampmod_memory ampmod[kSoundEffectChannels];
    ZeroedPtr<delay_echo_memory> delay_echo[kSoundEffectChannels];
    std::unique_ptr<effects_eq2_memory> eq2[kSoundEffectChannels];
    VoiceChangerPtr voicechange[kSoundEffectChannels];
    int16_t vc_on;
    PitchCorrectorPtr autotalent[kSoundEffectChannels];
    ZeroedPtr<voicechanger_memory> vcm[kSoundEffectChannels];
    int32_t samplerate;
    int32_t channels;
    int16_t pitch_on;
    int16_t tempo_on;
    int16_t reverb_on;
    int16_t echo_on;
    int16_t phaser_on;
    int16_t ampmod_on;
    int16_t eq2_on;
    int16_t autotalent_on;
    int16_t vcm_on;
    float gain;                         // 1.0: no gain stage
    float tempo_change;                 // last accepted tempo change, percent (after clamping)
    float rate_change;                  // last accepted rate change, percent (after clamping)
    int16_t work[2][kSoundEffectWork];  // working areas, one half per channel in stereo
    int16_t vc_out[kVcOutFactor * kSoundEffectMaxMono];  // the voice changer engine's output
};

// Null when memory is short, a channel's stage cannot be made, or the rate or channel count is
// refused (logged; everything made so far is freed).
sound_effect_memory* SoundEffect_Create(int samplerate, int channels);
int SoundEffect_Destroy(sound_effect_memory* handle);
int SoundEffect_Process(sound_effect_memory* handle, const int16_t* in, int n, int16_t* out,
                        int* outcount);
int SoundEffect_SetPitchSemiTones(sound_effect_memory* handle, float semitones);  // -12 .. 12
// Tempo and rate (clamped to -50 .. 100) share the tempo stage: it runs while either has a
// magnitude of at least 0.01, and each keeps its value when the other changes.
int SoundEffect_SetTempoChange(sound_effect_memory* handle, float percent);     // -50 .. 100
int SoundEffect_SetRateChange(sound_effect_memory* handle, float percent);      // -50 .. 100
int SoundEffect_SetTimbre(sound_effect_memory* handle, double timbre);          // 0.5 .. 2.0
int SoundEffect_SetVoiceChangerPreMode(sound_effect_memory* handle, int mode);  // 0 .. 11
int SoundEffect_Clear(sound_effect_memory* handle);  // empties the pitch shifters only
// 1 / ((1 + T/100)(1 + R/100)) for the last tempo change T and rate change R (after clamping)
// while the tempo stage runs; 1.0 while it is off and for null.
float SoundEffect_GetInputOutputSampleRatio(sound_effect_memory* handle);

struct SoundEffectDeleter {
    void operator()(sound_effect_memory* handle) const { SoundEffect_Destroy(handle); }
};
using SoundEffectPtr = std::unique_ptr<sound_effect_memory, SoundEffectDeleter>;

}  // namespace zanfo_aem
