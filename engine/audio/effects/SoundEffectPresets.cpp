// The sound-effect handle's voice presets and free timbre control: each preset reconfigures one
// or two of every channel's stages and switches exactly those on (the tempo stage is never
// touched).

#include <algorithm>
#include <cmath>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/Biquad.h"
#include "engine/audio/effects/SoundEffectInterface.h"

namespace zanfo_aem {

namespace sound_effect_presets_detail {

// Tag under which the log lines of both entry points here appear.
constexpr const char* kSource = "sound_effect_interface";
constexpr int kPresetModes = 12;

// The pitch presets pass frequency ratios: 0.75 is 12 x log2(0.75), about 5 semitones down, and
// 1.414 about 6 semitones up. The second is a float widened to double, so the setter gets the
// float's rounding of 1.414.
constexpr double kLowerPitch = 0.75;
constexpr double kHigherPitch = static_cast<double>(1.414f);

struct BandSetting {
    int type;  // kBiquadPeaking, kBiquadLowShelf or kBiquadHighShelf
    float gain_db;
    float q;  // Q of a peaking band, slope of a shelf
};

// Preset 11's bands, lowest first (centres fixed by the equaliser).
constexpr BandSetting kPresetBands[kEq2Bands] = {
    {kBiquadLowShelf, -20, 1},  {kBiquadPeaking, -20, 1},   {kBiquadPeaking, -20, 1},
    {kBiquadLowShelf, -20, 1},  {kBiquadLowShelf, -10, 1},  {kBiquadPeaking, 6, 1},
    {kBiquadPeaking, 6, 1},     {kBiquadHighShelf, -30, 1}, {kBiquadHighShelf, -20, 2},
    {kBiquadHighShelf, -10, 1},
};

// Reconfigures channel c's stages for `mode`.
void Configure(sound_effect_memory* h, int c, int mode) {
    // The phaser, amplitude modulator and echo turn times and frequencies into samples, so they
    // need the handle's rate; the other stages used here are configured without it.
    const int rate = h->samplerate;
    switch (mode) {
        case 1:
            st_stage_set_pitch(h->pitch_st[c].get(), kLowerPitch);
            break;
        case 2:
            st_stage_set_pitch(h->pitch_st[c].get(), kHigherPitch);
            break;
        case 3:
            // Both factors stay in the core's record after the preset is left. A later
            // SoundEffect_SetTimbre replaces the 1.2 and keeps the pitch of 1.8.
            VoiceChangerSetTimbre(h->vcm[c].get(), 1.2f);
            VoiceChangerSetPitch(h->vcm[c].get(), 1.8f);
            break;
        case 4:
            phaser_cfg(h->phaser[c].get(), rate, 0.013f, 0.0f, 2.0f, 0.8f);
            break;
        case 5:
            st_stage_set_pitch(h->pitch_st[c].get(), kLowerPitch);
            ampmod_cfg(&h->ampmod[c], rate, 40.0f, 0.5f);
            break;
        case 6:
            Reverb_ResetPreMode(h->reverb[c].get(), 7);
            break;
        case 7:
            delay_echo_init(h->delay_echo[c].get());
            delay_echo_cfg(h->delay_echo[c].get(), rate, 0.2f, 0.5f);
            break;
        case 8:
            audio_voicechange_set(h->voicechange[c].get(), "key", 5, nullptr);
            break;
        case 9:
            st_stage_set_pitch(h->pitch_st[c].get(), kLowerPitch);
            Reverb_ResetPreMode(h->reverb[c].get(), 6);
            break;
        case 10:
            PitchCorrector_SetMode(h->autotalent[c].get(), 1);
            break;
        case 11:
            for (int b = 0; b < kEq2Bands; ++b) {
                const BandSetting& s = kPresetBands[b];
                // Peaking bands go through the setter that takes no filter type; shelves must pass
                // theirs. Band 5 (peaking, 6 dB) takes the first branch, band 8 (high shelf, -20
                // dB, slope 2) the second.
                if (s.type == kBiquadPeaking) {
                    EffectsEQ2SetBandGain(h->eq2[c].get(), b, s.gain_db, s.q);
                } else {
                    EffectsEQ2SetBandGain2(h->eq2[c].get(), b, s.type, s.gain_db, s.q);
                }
            }
            break;
        // Mode 0 ends here: no stage is reconfigured, and Switch then turns every preset stage
        // off, which makes it the neutral preset.
        default:
            break;
    }
}

// Every preset switch off, then those of `mode` on.
void Switch(sound_effect_memory* h, int mode) {
    // Each switch is assigned outright, so nothing of the former preset stays on. Mode 9, for
    // example, leaves pitch_on and reverb_on at 1 and the others at 0.
    h->pitch_on = mode == 1 || mode == 2 || mode == 5 || mode == 9;
    h->reverb_on = mode == 6 || mode == 9;
    h->echo_on = mode == 7;
    h->phaser_on = mode == 4 || mode == 5;
    h->ampmod_on = mode == 5;
    h->eq2_on = mode == 11;
    h->vc_on = mode == 8;
    h->autotalent_on = mode == 10;
    h->vcm_on = mode == 3;
    // Any value other than 1.0 brings in the gain stage, so leaving mode 10 has to put 1.0 back.
    h->gain = mode == 10 ? 1.2f : 1.0f;
}

}  // namespace sound_effect_presets_detail

// Configures every channel first and moves the shared switches afterwards, since one set of
// switches serves all channels.
int SoundEffect_SetVoiceChangerPreMode(sound_effect_memory* handle, int mode) {
    using sound_effect_presets_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect SetVoiceChangerPreMode handle is NULL \n");
        return -1;
    }
    // Refused before anything is touched, so the running preset goes on. The highest mode accepted
    // is 11.
    if (mode < 0 || mode >= sound_effect_presets_detail::kPresetModes) {
        AEM_LOG(kSource, "SoundEffect SetVoiceChangerPreMode:mode is erro!!! mode %d\n", mode);
        return -2;
    }
    AEM_LOG(kSource, "SoundEffect_SetVoiceChangerPreMode:mode %d\n", mode);
    for (int c = 0; c < handle->channels; ++c)
        sound_effect_presets_detail::Configure(handle, c, mode);
    sound_effect_presets_detail::Switch(handle, mode);
    return 0;
}

// Adds the voice changer core to whatever is already running, because no other switch is changed.
// A later preset call undoes this: mode 3 sets its own timbre of 1.2, and every other mode turns
// the core off.
int SoundEffect_SetTimbre(sound_effect_memory* handle, double timbre) {
    using sound_effect_presets_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect_SetTimbe handle is NULL \n");
        return -1;
    }
    // Needed ahead of the clamp: a NaN compares false with both limits and would come out of it
    // unchanged.
    if (!std::isfinite(timbre)) {
        AEM_LOG(kSource, "SoundEffect_SetTimbe: value is not finite %f\n", timbre);
        return -2;
    }
    AEM_LOG(kSource, "SoundEffect_SetTimbe,value %1.2f \n", timbre);
    // Out-of-range values are limited, not refused: 3.0 becomes 2.0 and 0.1 becomes 0.5.
    const auto value = static_cast<float>(std::clamp(timbre, 0.5, 2.0));
    for (int c = 0; c < handle->channels; ++c) VoiceChangerSetTimbre(handle->vcm[c].get(), value);
    handle->vcm_on = 1;
    return 0;
}

}  // namespace zanfo_aem
