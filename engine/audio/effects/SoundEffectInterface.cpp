/*
 * Passes PCM through a fixed chain of switchable effects, separately for each channel.
 * SoundEffect_Create builds all stages of each channel up front, and the setters only change
 * values and switches on the handle and its stages. SoundEffect_Process splits the input into the
 * handle's work areas, lets ProcessChannel run the stages that are on, and joins the results
 * again. Stages read one area and write the other, swapping the two after each success, so a
 * refused stage leaves the block as it was. Some stages change the number of samples, so the
 * output count can differ from the input count.
 */
#include "engine/audio/effects/SoundEffectInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace sound_effect_detail {

constexpr const char* kSource = "sound_effect_interface";
constexpr const char* kBuildIdentity = "zanfo_audio_effects 1.0 (SoundTouch float)";

constexpr float kMinPercent = -50.0f;
constexpr float kMaxPercent = 100.0f;
constexpr float kMaxSemitones = 12.0f;
// Tempo and rate changes smaller than this, in percent, count as none and leave the tempo stage
// out of the chain.
constexpr float kStageOnPercent = 0.01f;

bool RateOk(int samplerate) {
    switch (samplerate) {
        case 8000:
        case 16000:
        case 32000:
        case 44100:
        case 48000:
            return true;
        default:
            return false;
    }
}

// A zero-filled record, or null when memory is short.
template <typename T>
std::unique_ptr<T> MakeZeroed() {
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// Every stage of channel c, created and configured as the handle starts them; false (logged)
// when one of them could not be made.
bool CreateChannel(sound_effect_memory* h, int c) {
    const int rate = h->samplerate;
    // Names the first stage that failed; each later step is skipped once it is set, so the log
    // reports the cause and not what follows from it.
    const char* failed = nullptr;
    h->pitch_st[c].reset(st_stage_create(rate, 1));
    h->tempo_st[c].reset(st_stage_create(rate, 1));
    // The null tests come first, so that init is not called on a stage that was not made; a
    // nonzero init result counts as failure.
    if (!h->pitch_st[c] || !h->tempo_st[c] || st_stage_init(h->pitch_st[c].get(), 0, 1.0f, 0) ||
        st_stage_init(h->tempo_st[c].get(), 0, 1.0f, 0)) {
        failed = "SoundTouch stage";
    }
    if (!failed) {
        h->reverb[c].reset(Reverb_Create(1, static_cast<float>(rate)));
        if (!h->reverb[c]) failed = "reverb";
    }
    if (!failed) {
        h->phaser[c] = MakeZeroedRecord<phaser_memory>();
        if (!h->phaser[c] || phaser_init(h->phaser[c].get()) != 0 ||
            phaser_cfg(h->phaser[c].get(), rate, 0.013f, 0.0f, 2.0f, 0.8f) != 0)
            failed = "phaser";
    }
    if (!failed &&
        (ampmod_init(&h->ampmod[c]) != 0 || ampmod_cfg(&h->ampmod[c], rate, 40.0f, 0.5f) != 0)) {
        failed = "amplitude modulator";
    }
    if (!failed) {
        h->delay_echo[c] = MakeZeroedRecord<delay_echo_memory>();
        if (!h->delay_echo[c] || delay_echo_init(h->delay_echo[c].get()) != 0) failed = "echo";
    }
    if (!failed) {
        h->eq2[c] = MakeZeroed<effects_eq2_memory>();
        if (!h->eq2[c] || EffectsEQ2Create(h->eq2[c].get(), rate) != 0) failed = "equaliser";
    }
    if (!failed) {
        vc_channel_memory* engine = nullptr;
        // The handle takes the engine before it is initialised, so a failing init still leaves it
        // with an owner.
        if (audio_voicechange_create(&engine) == kVcOk) h->voicechange[c].reset(engine);
        if (!h->voicechange[c] ||
            audio_voicechange_init(engine, 1, rate, 1, 0.0f, -7.0f, 0.0f) != kVcOk)
            failed = "voice changer engine";
    }
    if (!failed) {
        h->autotalent[c].reset(PitchCorrector_Create(rate));
        if (!h->autotalent[c] || PitchCorrector_SetMode(h->autotalent[c].get(), 0) != 0)
            failed = "pitch corrector";
    }
    if (!failed) {
        h->vcm[c] = MakeZeroedRecord<voicechanger_memory>();
        // The last argument is ten milliseconds of samples: 441 at 44100 Hz, 80 at 8000 Hz.
        if (!h->vcm[c] || VoiceChangerInit(h->vcm[c].get(), rate, rate / 100) != 0)
            failed = "voice changer core";
    }
    if (failed) {
        AEM_LOG(kSource, "SoundEffect_Create: channel %d: %s could not be created\n", c, failed);
        return false;
    }
    return true;
}

// Runs one stage that keeps the count from *cur into *alt; on a refusal the block passes
// unchanged. The stage's output becomes *cur.
template <typename Stage>
void RunStage(int16_t** cur, int16_t** alt, int* n, Stage&& stage) {
    // The swap changes the caller's own pointers. If the stage fails or reports a different count,
    // its output stays behind in *alt, where the next stage overwrites it.
    int count = 0;
    if (stage(*cur, *n, *alt, &count) == 0 && count == *n) std::swap(*cur, *alt);
}

// Setters clamp their values; NaN and infinities are refused (logged) before they reach a stage.
bool FiniteOrLogged(const char* call, float value) {
    // std::clamp would not help here: NaN compares false with both limits and comes out unchanged.
    if (std::isfinite(value)) return true;
    AEM_LOG(kSource, "%s: value is not finite %f\n", call, static_cast<double>(value));
    return false;
}

// Tempo and rate act through the same stage, so it runs while either differs from zero: tempo 0
// with rate 10 keeps it on, and it goes off when both are back near 0.
void UpdateTempoSwitch(sound_effect_memory* h) {
    h->tempo_on = std::fabs(h->tempo_change) >= kStageOnPercent ||
                  std::fabs(h->rate_change) >= kStageOnPercent;
}

// The stages of one channel over its block in `cur` (room for 2 x n in both areas): the channel's
// final count, its samples at *result (one of the two areas).
int ProcessChannel(sound_effect_memory* h, int c, int16_t* cur, int16_t* alt, int n,
                   const int16_t** result) {
    // Each step tests n again because an earlier stage may hand back no samples at all, and the
    // rest of the chain is then skipped.
    if (n > 0 && h->reverb_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return Reverb_Process(h->reverb[c].get(), in, m, out, count);
        });
    }
    // Does not go through RunStage, which would reject a changed count; here the stage's own count
    // becomes the block length for everything after it.
    if (n > 0 && h->pitch_on) {
        int count = 0;
        if (st_stage_proc(h->pitch_st[c].get(), cur, n, alt, &count) == 0) {
            std::swap(cur, alt);
            n = count;
        }
    }
    if (n > 0 && h->eq2_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return EffectsEQ2Process(h->eq2[c].get(), in, m, out, count);
        });
    }
    if (n > 0 && h->echo_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return delay_echo_proc(h->delay_echo[c].get(), in, m, out, count);
        });
    }
    if (n > 0 && h->phaser_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return phaser_proc(h->phaser[c].get(), in, m, out, count);
        });
    }
    if (n > 0 && h->ampmod_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return ampmod_proc(&h->ampmod[c], in, m, out, count);
        });
    }
    if (n > 0 && h->vc_on) {
        // The engine re-frames its output: a call may give 0, n or more samples; more than the
        // working area holds is dropped.
        int count = 0;
        // The engine writes into vc_out and not into alt, since its output may be longer than a
        // channel's work area.
        if (audio_voicechange_proc(h->voicechange[c].get(), cur, n, h->vc_out, &count) == kVcOk) {
            // The same split as `area` in SoundEffect_Process. With two channels, a longer copy
            // from channel 0 would run into channel 1's half.
            const int room = h->channels == 1 ? kSoundEffectWork : kSoundEffectWork / 2;
            n = std::min(count, room);
            std::memcpy(alt, h->vc_out, static_cast<size_t>(n) * sizeof(int16_t));
            std::swap(cur, alt);
        }
    }
    if (n > 0 && h->autotalent_on) {
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            return PitchCorrector_Process(h->autotalent[c].get(), in, m, out, count);
        });
    }
    if (n > 0 && h->vcm_on) {
        // VoiceChangerProcess reports no count, so the lambda fills in m itself; otherwise
        // RunStage would see 0 and discard the result.
        RunStage(&cur, &alt, &n, [&](const int16_t* in, int m, int16_t* out, int* count) {
            *count = m;
            return VoiceChangerProcess(h->vcm[c].get(), in, out, m);
        });
    }
    // Works in place, so no swap follows. A gain of exactly 1 skips the loop and leaves the
    // samples untouched.
    if (n > 0 && h->gain != 1.0f) {
        for (int i = 0; i < n; ++i) {
            const float y = static_cast<float>(cur[i]) * h->gain;
            // Limited before the cast, since an out-of-range conversion is undefined: 20000 at
            // gain 2 gives 40000 and is stored as 32767. The lower limit is -32767, so even a
            // sample of -32768 at a gain just under 1 stays within it.
            cur[i] = y >= 32767.0f ? 32767 : y <= -32767.0f ? -32767 : static_cast<int16_t>(y);
        }
    }
    // Comes last, so no other stage works on the block whose length this one has changed.
    if (n > 0 && h->tempo_on) {
        int count = 0;
        if (st_stage_proc(h->tempo_st[c].get(), cur, n, alt, &count) == 0) {
            std::swap(cur, alt);
            n = count;
        }
    }
    *result = cur;
    // The samples stay in the handle's work area and hold only until the next call, so the caller
    // copies them out.
    return n;
}

}  // namespace sound_effect_detail

sound_effect_memory* SoundEffect_Create(int samplerate, int channels) {
    using sound_effect_detail::kSource;
    std::unique_ptr<sound_effect_memory> h(new (std::nothrow) sound_effect_memory());
    if (!h) {
        AEM_LOG(kSource, "SoundEffect_Create: malloc failed \n");
        return nullptr;
    }
    AEM_LOG(kSource, "SoundEffect_Create v=%s\n", sound_effect_detail::kBuildIdentity);
    if (!sound_effect_detail::RateOk(samplerate) || channels < 1 ||
        channels > kSoundEffectChannels) {
        AEM_LOG(kSource, "SoundEffect_Create: %d Hz, %d channels refused\n", samplerate, channels);
        return nullptr;
    }
    // Both fields must be set before the loop: CreateChannel reads the rate from the handle.
    h->channels = channels;
    h->samplerate = samplerate;
    // A zero here would silence the output, as ProcessChannel multiplies by any gain other than 1.
    h->gain = 1.0f;
    // A channel that cannot be made frees everything made so far with the handle.
    for (int c = 0; c < channels; ++c) {
        bool made = false;
        // Turns a failed allocation inside a stage into a null result, so that the exception does
        // not reach the caller.
        try {
            made = sound_effect_detail::CreateChannel(h.get(), c);
        } catch (const std::bad_alloc&) {
            AEM_LOG(kSource, "SoundEffect_Create: channel %d: out of memory\n", c);
        }
        if (!made) return nullptr;
    }
    // From here the caller owns the handle and gives it back through SoundEffect_Destroy.
    return h.release();
}

int SoundEffect_Destroy(sound_effect_memory* handle) {
    if (!handle) {
        AEM_LOG(sound_effect_detail::kSource, "SoundEffect_Destroy handle is NULL \n");
        return -1;
    }
    // Takes ownership at once, but the record goes only when the function returns, after the loop
    // has used its stages.
    std::unique_ptr<sound_effect_memory> owned(handle);
    for (int c = 0; c < owned->channels; ++c) {
        owned->pitch_st[c].reset();
        owned->tempo_st[c].reset();
        owned->reverb[c].reset();
        // These free calls take a pointer to a record the handle still holds, so they have to run
        // before the handle itself goes.
        if (owned->phaser[c]) phaser_free(owned->phaser[c].get());
        if (owned->delay_echo[c]) delay_echo_free(owned->delay_echo[c].get());
        if (owned->eq2[c]) EffectsEQ2Free(owned->eq2[c].get());
        owned->voicechange[c].reset();
        owned->autotalent[c].reset();
        if (owned->vcm[c]) VoiceChangerDeInit(owned->vcm[c].get());
    }
    AEM_LOG(sound_effect_detail::kSource, "SoundEffect_Destroy \n");
    return 0;
}

int SoundEffect_Process(sound_effect_memory* handle, const int16_t* in, int n, int16_t* out,
                        int* outcount) {
    using sound_effect_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect_Process handle is NULL \n");
        return -1;
    }
    if (!in || !out) {
        AEM_LOG(kSource, "SoundEffect_Process: input is erro in %p,out %p\n",
                static_cast<const void*>(in), static_cast<const void*>(out));
        return -2;
    }
    const int ch = handle->channels;
    // An odd stereo count loses its last sample: n = 7 gives 3 per channel.
    const int per_channel = ch == 2 ? n / 2 : n;
    const int limit = ch == 2 ? kSoundEffectMaxStereo : kSoundEffectMaxMono;
    // A negative n has to stop here, because the copy below converts it to size_t, where it would
    // become a huge length.
    if (!outcount || n < 0 || per_channel > limit) {
        AEM_LOG(kSource, "SoundEffect_Process: %d samples (%d channels, at most %d a channel)%s\n",
                n, ch, limit, outcount ? "" : ", outcount is NULL");
        return -2;
    }
    // Each channel gets an equal, contiguous slice of both work buffers; in stereo, channel 1
    // starts at index `area`.
    const int area = kSoundEffectWork / ch;
    if (ch == 1) {
        // The whole input is in the work area before anything is written to out, which lets the
        // two buffers be the same.
        std::memmove(handle->work[0], in, static_cast<size_t>(n) * sizeof(int16_t));
    } else {
        for (int c = 0; c < ch; ++c) {
            int16_t* dst = handle->work[0] + c * area;
            for (int i = 0; i < per_channel; ++i) dst[i] = in[2 * i + c];
        }
    }
    *outcount = 0;
    int counts[kSoundEffectChannels] = {};
    const int16_t* result[kSoundEffectChannels] = {};
    for (int c = 0; c < ch; ++c) {
        counts[c] = sound_effect_detail::ProcessChannel(handle, c, handle->work[0] + c * area,
                                                        handle->work[1] + c * area, per_channel,
                                                        &result[c]);
        *outcount += counts[c];
    }
    if (ch == 1) {
        // The count may be above n, since some stages set their own, so out needs room for more
        // than the input length.
        std::memmove(out, result[0], static_cast<size_t>(counts[0]) * sizeof(int16_t));
    } else {
        // The channels can end with different counts, and only frames present in both are written.
        // Counts of 480 and 470 add up to 950, half is 475, so m = 470 and *outcount becomes 940.
        const int m = std::min({*outcount / 2, counts[0], counts[1]});
        for (int i = 0; i < m; ++i) {
            out[2 * i] = result[0][i];
            out[2 * i + 1] = result[1][i];
        }
        *outcount = 2 * m;
    }
    return 0;
}

int SoundEffect_SetPitchSemiTones(sound_effect_memory* handle, float semitones) {
    using sound_effect_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect_SetPitchSemiTones handle is NULL \n");
        return -1;
    }
    if (!sound_effect_detail::FiniteOrLogged("SoundEffect_SetPitchSemiTones", semitones)) return -2;
    // Logs the value as requested, before clamping: 15 semitones appears as 15 although the stage
    // receives 12.
    AEM_LOG(kSource, "SoundEffect_SetPitchSemiTones,value %1.0f \n",
            static_cast<double>(semitones));
    // Set for every accepted value, including 0 semitones, so the pitch stage then takes part in
    // the chain.
    handle->pitch_on = 1;
    const float value = std::clamp(semitones, -sound_effect_detail::kMaxSemitones,
                                   sound_effect_detail::kMaxSemitones);
    for (int c = 0; c < handle->channels; ++c)
        st_stage_set_semitones(handle->pitch_st[c].get(), value);
    return 0;
}

int SoundEffect_SetTempoChange(sound_effect_memory* handle, float percent) {
    using sound_effect_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect_SetTempoChange handle is NULL \n");
        return -1;
    }
    if (!sound_effect_detail::FiniteOrLogged("SoundEffect_SetTempoChange", percent)) return -2;
    AEM_LOG(kSource, "SoundEffect_SetTempoChange,value %1.0f \n", static_cast<double>(percent));
    // Stored before UpdateTempoSwitch, which reads the field. A request for -80 percent is kept as
    // -50.
    handle->tempo_change =
        std::clamp(percent, sound_effect_detail::kMinPercent, sound_effect_detail::kMaxPercent);
    sound_effect_detail::UpdateTempoSwitch(handle);
    for (int c = 0; c < handle->channels; ++c)
        st_stage_set_tempo(handle->tempo_st[c].get(), handle->tempo_change);
    return 0;
}

int SoundEffect_SetRateChange(sound_effect_memory* handle, float percent) {
    using sound_effect_detail::kSource;
    if (!handle) {
        AEM_LOG(kSource, "SoundEffect_SetRateChange handle is NULL \n");
        return -1;
    }
    if (!sound_effect_detail::FiniteOrLogged("SoundEffect_SetRateChange", percent)) return -2;
    AEM_LOG(kSource, "SoundEffect_SetRateChange,value %1.0f \n", static_cast<double>(percent));
    handle->rate_change =
        std::clamp(percent, sound_effect_detail::kMinPercent, sound_effect_detail::kMaxPercent);
    sound_effect_detail::UpdateTempoSwitch(handle);
    // Goes to tempo_st, the stage that also carries the tempo change; there is no separate one for
    // the rate.
    for (int c = 0; c < handle->channels; ++c)
        st_stage_set_rate(handle->tempo_st[c].get(), handle->rate_change);
    return 0;
}

int SoundEffect_Clear(sound_effect_memory* handle) {
    if (!handle) {
        AEM_LOG(sound_effect_detail::kSource, "SoundEffect_Clear handle is NULL \n");
        return -1;
    }
    // Reaches only the pitch stages; the switches and values on the handle stay as they are.
    for (int c = 0; c < handle->channels; ++c) st_stage_clear(handle->pitch_st[c].get());
    return 0;
}

float SoundEffect_GetInputOutputSampleRatio(sound_effect_memory* handle) {
    if (!handle) {
        AEM_LOG(sound_effect_detail::kSource,
                "SoundEffect_GetInputOutputSampleRatio handle is NULL \n");
        // A neutral ratio, so a caller that scales lengths by it still gets usable numbers without
        // a handle.
        return 1.0f;
    }
    // The tempo stage changes the length only while it runs.
    if (handle->channels < 1 || !handle->tempo_on) return 1.0f;
    // One channel can answer for all, because the setters give every channel the same tempo and
    // rate; this takes the last one, index 1 in stereo.
    return st_stage_ratio(handle->tempo_st[handle->channels - 1].get());
}

}  // namespace zanfo_aem
