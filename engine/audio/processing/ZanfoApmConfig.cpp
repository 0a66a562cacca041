// Settings by id (ZanfoAP_SetConfig) and the functions that hand the stored settings to the echo
// cancellers, noise suppressors and howling detectors.
#include <cstdint>
#include <cstring>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "engine/audio/processing/ZanfoApmDiagnostics.h"

namespace zanfo_apm {

namespace apm_config_detail {

uint8_t U8(const void* value) {
    return *static_cast<const uint8_t*>(value);
}
int16_t S16(const void* value) {
    // Copied with memcpy as value may have any alignment. No length is passed in, so the caller
    // must provide as many bytes as the id's reader takes.
    int16_t v;
    std::memcpy(&v, value, sizeof(v));
    return v;
}
int32_t S32(const void* value) {
    int32_t v;
    std::memcpy(&v, value, sizeof(v));
    return v;
}
int32_t S32At(const uint8_t* record, int32_t offset) {
    return S32(record + offset);
}

void Meta(ZanfoAPHandle* h, int32_t id, int32_t value) {
    const int32_t record[] = {id, value};
    ZanfoAP_MetaRecord(h, record, 2);
}

// Hands over the whole record, not one field. Without a gain control it returns 201, but the
// callers have stored their value already, so it is used once an instance exists.
int32_t ApplyAgcRecord(ZanfoAPHandle* h) {
    return h->Agc ? Zanfo_Agc_Set_Config(h->Agc, h->AgcConfig) : kApmBadArg;
}

// The mode and the microphone level limits reach the gain control only through this call or
// ZanfoAP_Init. It needs h->Agc set, and its callers send the record with ApplyAgcRecord
// afterwards.
int32_t InitAgc(ZanfoAPHandle* h) {
    return Zanfo_Agc_Init(h->Agc, h->SampleRate, h->MicNum, h->MinMicLevel, h->MaxMicLevel,
                          h->AgcMode);
}

// Creates and initialises the echo cancellers that channels below MicNum lack; the last
// Aec_Init result, or 200 when one cannot be created.
int32_t AddMissingAec(ZanfoAPHandle* h) {
    int32_t r = 0;
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (h->Aec[c]) continue;
        if (!(h->Aec[c] = Aec_Create())) {
            APM_LOG(kApmSource, "AEC creation fails.\n");
            return kApmAllocFail;
        }
        r = Aec_Init(h->Aec[c], h->SampleRate, h->NlpMode, 1);
    }
    return r;
}

// Creates and initialises missing noise suppressors; with `configure`, each new one that
// initialises gets the noise settings.
int32_t AddMissingNs(ZanfoAPHandle* h, bool configure) {
    int32_t r = 0;
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (h->Ns[c]) continue;
        if (!(h->Ns[c] = ZanfoNs_Create())) {
            APM_LOG(kApmSource, "ANS creation fails.\n");
            return kApmAllocFail;
        }
        r = ZanfoNs_Init(h->Ns[c], h->SampleRate);
        if (r == 0 && configure) r = ZanfoAP_ConfigAns(h);
    }
    return r;
}

template <typename Fn>
void ForEachAec(ZanfoAPHandle* h, Fn fn) {
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (h->Aec[c]) fn(h->Aec[c]);
    }
}

// Ids 314-316 and 318-320: a 32-bit value kept to 16 bits in the AGC record.
int32_t SetAgcField(ZanfoAPHandle* h, int32_t id, int16_t* field, int32_t value) {
    // Compared after narrowing: 65541 becomes 5, so it changes nothing if the field already holds
    // 5. If the field does change, Meta still gets the full 65541.
    if (static_cast<int16_t>(value) == *field) return 0;
    *field = static_cast<int16_t>(value);
    Meta(h, id, value);
    return ApplyAgcRecord(h);
}

// Takes the 48-byte record of id 501: three switch bytes, an unread byte, then eleven 32-bit
// values at offsets 4 to 44. Everything is stored first, then missing instances are created, then
// the settings are handed on, since ZanfoAP_ConfigAec and ZanfoAP_ConfigAns need both the switches
// and the instances.
int32_t SetRecord(ZanfoAPHandle* h, const uint8_t* record) {
    h->AECon = record[0];
    h->ANSon = h->AnsRequested = record[1];
    h->AGCon = record[2];
    h->NlpMode = S32At(record, 4);
    h->DelayAgnostic = S32At(record, 8);
    h->ExtendedFilter = S32At(record, 12);
    h->RefineFilter = S32At(record, 16);
    h->AnsMode = S32At(record, 20);
    h->AnsFrameMode = S32At(record, 24);
    h->AgcMode = S32At(record, 28);
    h->AgcConfig.targetLevelDbfs = static_cast<uint16_t>(S32At(record, 32));
    h->AgcConfig.compressionGaindB = static_cast<int16_t>(S32At(record, 36));
    h->AgcConfig.limiterEnable = static_cast<uint16_t>(S32At(record, 40));
    h->AgcConfig.gainAdaptiveMode = static_cast<uint16_t>(S32At(record, 44));
    // The results of these creations are not kept; a canceller or suppressor that could not be
    // created shows up below as 201 from its configuration step.
    if (h->AECon) AddMissingAec(h);
    if (h->ANSon) AddMissingNs(h, false);
    // An existing gain control is not initialised again, so a changed AgcMode does not reach it
    // here; only the AgcConfig part does, through ApplyAgcRecord.
    if (!h->Agc && (h->Agc = Zanfo_Agc_Create())) InitAgc(h);
    int32_t r = ZanfoAP_ConfigAec(h);
    if (r == 0) r = ZanfoAP_ConfigAns(h);
    if (r == 0) r = ApplyAgcRecord(h);
    if (r != 0) APM_LOG(kApmSource, "ZanfoAPM configuration is not set fully!");
    return r;
}

int32_t SetEchoId(ZanfoAPHandle* h, int32_t id, const void* value) {
    switch (id) {
        case 101: {
            const uint8_t v = U8(value);
            int32_t r = 0;
            // Switching on again marks the cancellers that existed while the switch was off with
            // Aec_SetReinit, then fills the empty slots; the new ones are initialised by
            // AddMissingAec instead.
            if (!h->AECon && v) {
                for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
                    if (h->Aec[c]) r = Aec_SetReinit(h->Aec[c], 1);
                }
                const int32_t added = AddMissingAec(h);
                if (added != 0) r = added;
            }
            if (v == h->AECon) return r;
            // Stored before ZanfoAP_ConfigAec, which returns at once while the switch is 0.
            h->AECon = v;
            Meta(h, 101, v);
            return v ? ZanfoAP_ConfigAec(h) : r;
        }
        case 102: {
            const int32_t v = S32(value);
            Meta(h, 102, v);
            int32_t r = 0;
            // While echo cancellation is off the mode is recorded but not stored, unlike ids 107
            // and 108, which keep their value for the next switch-on.
            if (h->AECon && v != h->NlpMode) {
                h->NlpMode = v;
                ForEachAec(h, [&](AecInst* a) { r = Aec_set_config(a, v, 0, 0, 1); });
            }
            return r;
        }
        case 103:
        case 104:
        case 105: {
            const int32_t v = S32(value);
            int32_t* field =
                id == 103 ? &h->DelayAgnostic : (id == 104 ? &h->ExtendedFilter : &h->RefineFilter);
            if (h->AECon && v != *field) {
                *field = v;
                ForEachAec(h, [&](AecInst* a) {
                    if (id == 103) Aec_SetDelayAgnostic(a, v);
                    if (id == 104) Aec_SetExtendedFilter(a, v);
                    if (id == 105) Aec_SetRefineFilter(a, v);
                });
            }
            Meta(h, id, *field);
            return 0;
        }
        case 106:
            return 0;
        case 107: {
            const uint8_t v = U8(value);
            if (h->AECon) {
                // Goes through every slot, not only those below MicNum, so a canceller left from
                // an Init with more channels follows the switch too.
                for (AecInst* a : h->Aec) {
                    if (a) Aec_EnableAudioDump(a, v);
                }
            }
            if (v != h->AecDump) Meta(h, 107, v);
            h->AecDump = v;
            return 0;
        }
        case 108: {
            const uint8_t v = U8(value);
            if (v != h->HardAecUsed) {
                h->HardAecUsed = v;
                if (h->AECon) ForEachAec(h, [&](AecInst* a) { Aec_SetHardAecUsed(a, v); });
            }
            Meta(h, 108, h->HardAecUsed);
            return 0;
        }
        default:
            return 0;
    }
}

int32_t SetNoiseId(ZanfoAPHandle* h, int32_t id, const void* value) {
    switch (id) {
        case 201: {
            const uint8_t v = U8(value);
            int32_t r = 0;
            if (!h->ANSon && v) r = AddMissingNs(h, true);
            if (v == h->ANSon) return r;
            Meta(h, 201, v);
            // With HardNsUsed above 0 a switch-on request ends as off. ANSon has to be 1 before
            // ZanfoAP_ConfigAns, or that returns without doing anything; this call is what gives
            // instances from AddMissingNs their policy and frame mode.
            if (v && h->HardNsUsed <= 0) {
                h->ANSon = h->AnsRequested = 1;
                r = ZanfoAP_ConfigAns(h);
            } else {
                h->ANSon = h->AnsRequested = 0;
            }
            return r;
        }
        case 202:
        case 203: {
            // Id 202 reads four bytes, id 203 only one. A value set while suppression is off is
            // stored, and id 201 hands it on when switching on.
            const int32_t v = id == 202 ? S32(value) : U8(value);
            int32_t* field = id == 202 ? &h->AnsMode : &h->AnsFrameMode;
            Meta(h, id, v);
            if (v == *field) return 0;
            *field = v;
            return h->ANSon ? ZanfoAP_ConfigAns(h) : 0;
        }
        case 204: {
            const uint8_t v = U8(value);
            if (v != h->NsOption204) Meta(h, 204, v);
            h->NsOption204 = v;
            return 0;
        }
        case 206: {
            const int32_t v = S32(value);
            h->HardNsUsed = v;
            // With AnsRequested 1, a value of 1 turns suppression off and a later 0 turns it back
            // on, as AnsRequested itself does not change. No settings are sent to the suppressors
            // here.
            h->ANSon = h->AnsRequested && v < 1 ? 1 : 0;
            Meta(h, 206, v);
            return 0;
        }
        default:
            return 0;
    }
}

int32_t SetGainId(ZanfoAPHandle* h, int32_t id, const void* value) {
    ZanfoAgcConfig& cfg = h->AgcConfig;
    switch (id) {
        case 301: {
            const uint8_t v = U8(value);
            int32_t r = 0;
            // An instance is kept when the switch goes back to 0, so only a missing one is
            // created, initialised and given the record here.
            if (v && !h->Agc) {
                if (!(h->Agc = Zanfo_Agc_Create())) {
                    APM_LOG(kApmSource, "AGC Create() fails.\n");
                    r = kApmBadArg;
                } else if ((r = InitAgc(h)) == 0) {
                    r = ApplyAgcRecord(h);
                }
            }
            if (v == h->AGCon) return r;
            Meta(h, 301, v);
            h->AGCon = v;
            return ApplyAgcRecord(h);
        }
        case 302: {
            const int32_t v = S32(value);
            Meta(h, 302, v);
            // Any value but 1 becomes 2, while Meta above gets the value as asked. The mode is an
            // argument of Zanfo_Agc_Init, so the instance is initialised again and the AGC record
            // sent after it.
            h->AgcMode = v == 1 ? 1 : 2;
            if (!h->Agc) return kApmBadArg;
            const int32_t r = InitAgc(h);
            if (r == 0) ApplyAgcRecord(h);
            return r;
        }
        case 303:
            cfg.targetLevelDbfs = static_cast<uint16_t>(S16(value));
            Meta(h, 303, cfg.targetLevelDbfs);
            return ApplyAgcRecord(h);
        case 304:
            cfg.compressionGaindB = S16(value);
            Meta(h, 304, cfg.compressionGaindB);
            return ApplyAgcRecord(h);
        case 305:
            cfg.limiterEnable = U8(value);
            Meta(h, 305, U8(value));
            return ApplyAgcRecord(h);
        case 306:
            cfg.gainAdaptiveMode = static_cast<uint16_t>(S16(value));
            Meta(h, 306, S16(value));
            return ApplyAgcRecord(h);
        case 307:
            h->InMicLevel = S16(value);
            Meta(h, 307, h->InMicLevel);
            return 0;
        case 309:
            // Only stored: the limit reaches the gain control with the next Zanfo_Agc_Init, for
            // instance from ZanfoAP_Init or id 302. The same holds for id 310.
            h->MinMicLevel = S16(value);
            Meta(h, 309, h->MinMicLevel);
            return 0;
        case 310:
            h->MaxMicLevel = S16(value);
            Meta(h, 310, h->MaxMicLevel);
            return 0;
        case 311: {
            const uint8_t v = U8(value);
            if (v == cfg.boostIsAvailable) return 0;
            cfg.boostIsAvailable = v;
            Meta(h, 311, v);
            return ApplyAgcRecord(h);
        }
        case 312:
            h->InMicBoostLevel = S16(value);
            Meta(h, 312, h->InMicBoostLevel);
            return 0;
        case 314:
            return SetAgcField(h, id, &cfg.minBoostLevel, S32(value));
        case 315:
            return SetAgcField(h, id, &cfg.maxBoostLevel, S32(value));
        case 316:
            return SetAgcField(h, id, &cfg.boostLevelStep, S32(value));
        case 317: {
            const uint8_t v = U8(value);
            if (v != h->AgcOption317 && h->Agc) Meta(h, 317, v);
            h->AgcOption317 = v;
            return 0;
        }
        case 318:
            return SetAgcField(h, id, &cfg.historyBoostLevel, S32(value));
        case 319:
            return SetAgcField(h, id, &cfg.historyMicLevel, S32(value));
        case 320:
            return SetAgcField(h, id, &cfg.historyDigitalGain, S32(value));
        default:  // 308, 313
            return 0;
    }
}

// Serves ids 205 and 401, both recorded as 401. It returns 0 even when a detector cannot be
// created; ZanfoAP_SetUpHowling logs that.
int32_t SetHowlingSwitch(ZanfoAPHandle* h, int32_t metaId, uint8_t v) {
    // Only the channels without a detector are set up.
    if (!h->HDon && v) ZanfoAP_SetUpHowling(h, true);
    if (v == h->HDon) return 0;
    h->HDon = v;
    Meta(h, metaId, v);
    // New detectors already got HowlMode in ZanfoAP_SetUpHowling. This call is for the older ones,
    // which miss a mode that id 403 stores while the switch is off.
    if (v) ZanfoAP_ConfigHowling(h);
    return 0;
}

int32_t SetDeviceId(ZanfoAPHandle* h, int32_t id, const void* value) {
    switch (id) {
        case 502: {
            const uint8_t v = U8(value);
            if (v == h->DumpOn) return 0;
            h->DumpOn = v;
            if (v) Meta(h, 502, 1);
            if (!v && ZanfoAP_InstanceCount() == 0) zanfo_aem::fclose_smart();
            return 0;
        }
        case 505: {
            const uint8_t v = U8(value);
            if (v == h->StereoCopy) return 0;
            h->StereoCopy = v;
            Meta(h, 505, v);
            return 0;
        }
        case 506: {
            const int32_t v = S32(value);
            Meta(h, 506, v);
            h->DeviceMode = v;
            if (h->AECon) ForEachAec(h, [&](AecInst* a) { Aec_SetAudioDeviceMode(a, v); });
            APM_LOG(kApmSource, "Config_Apm_iAudioDeviceMode %d \n", v);
            if (!h->AGCon) return 0;
            // Overwrites a target set through id 303: mode 2 gives 9, every other mode 1. With
            // gain control off the target stays as it was.
            h->AgcConfig.targetLevelDbfs = v == 2 ? 9 : 1;
            return ApplyAgcRecord(h);
        }
        case 601: {
            const uint8_t v = U8(value);
            if (v == h->LoopDelayOn) return 0;
            h->LoopDelayOn = v;
            Meta(h, 601, v);
            return 0;
        }
        default:  // 503, 504
            return 0;
    }
}

// Includes ids that are accepted without effect, such as 106, 308, 402 and 503; they return 0
// without the log line that an unknown id gets.
bool Known(int32_t id) {
    return (id >= 101 && id <= 108) || (id >= 201 && id <= 206) || (id >= 301 && id <= 320) ||
           (id >= 401 && id <= 403) || (id >= 501 && id <= 506) || id == 601;
}

}  // namespace apm_config_detail

int32_t ZanfoAP_ConfigAec(ZanfoAPHandle* h) {
    // The switch first: a record that leaves echo cancellation off needs no instance.
    if (!h->AECon) return 0;
    // All channels are checked before the first is changed, so a missing canceller does not leave
    // some channels with new settings and others with old ones.
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (!h->Aec[c]) {
            APM_LOG(kApmSource, "no echo canceller for channel %d.\n", c);
            return kApmBadArg;
        }
    }
    int32_t r = 0;
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        AecInst* a = h->Aec[c];
        // A refused setting skips the rest for its channel, and the loop goes on with the next. r
        // is set anew for each channel, so the last channel's result is returned.
        if ((r = Aec_set_config(a, h->NlpMode, 0, 0, 1)) != 0) continue;
        if ((r = Aec_SetEnableSpeex(a, 1)) != 0) continue;
        if ((r = Aec_SetExtendedFilter(a, h->ExtendedFilter)) != 0) continue;
        if ((r = Aec_SetDelayAgnostic(a, h->DelayAgnostic)) != 0) continue;
        if ((r = Aec_EnableAudioDump(a, h->AecDump)) != 0) continue;
        if ((r = Aec_SetRefineFilter(a, h->RefineFilter)) != 0) continue;
        r = Aec_SetHardAecUsed(a, h->HardAecUsed);
    }
    return r;
}

int32_t ZanfoAP_ConfigAns(ZanfoAPHandle* h) {
    if (!h->ANSon) return 0;
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (!h->Ns[c]) {
            APM_LOG(kApmSource, "no noise suppressor for channel %d.\n", c);
            return kApmBadArg;
        }
    }
    int32_t r = 0;
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        r = ZanfoNs_set_policy(h->Ns[c], static_cast<uint32_t>(h->AnsMode), 1.0f);
        if (r == 0) ZanfoNs_set_frame_mode(h->Ns[c], static_cast<uint32_t>(h->AnsFrameMode));
    }
    return r;
}

void ZanfoAP_ConfigHowling(ZanfoAPHandle* h) {
    if (!h->HDon) return;
    // All or nothing: with one detector missing, no channel changes its mode, and HowlMode keeps
    // the value for later.
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (!h->Howl[c]) return;
    }
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c)
        howling_set_workmode(h->Howl[c], h->HowlMode);
}

// Dispatches by the id's hundreds. It does not look at Inited, so it may run before ZanfoAP_Init,
// which later passes stored values such as NlpMode and AgcConfig to the instances it sets up. An
// unknown id is logged but returns 0, so the result alone does not tell it from a success.
int32_t ZanfoAP_SetConfig(ZanfoAPHandle* h, int32_t id, const void* value) {
    if (!h) return kApmBadArg;
    if (!value) {
        APM_LOG(kApmSource, "the pointer to the value of id %d is not valid.\n", id);
        return kApmBadArg;
    }
    if (!apm_config_detail::Known(id)) {
        APM_LOG(kApmSource, "Check the params ID, %d is not supported!\n", id);
        return 0;
    }
    if (id < 200) return apm_config_detail::SetEchoId(h, id, value);
    if (id < 300) {
        // Id 205 sits among the noise ids but drives the howling switch.
        if (id == 205)
            return apm_config_detail::SetHowlingSwitch(h, 401, apm_config_detail::U8(value));
        return apm_config_detail::SetNoiseId(h, id, value);
    }
    if (id < 400) return apm_config_detail::SetGainId(h, id, value);
    if (id == 401) return apm_config_detail::SetHowlingSwitch(h, 401, apm_config_detail::U8(value));
    if (id == 403) {
        const int32_t v = apm_config_detail::S32(value);
        // Recorded before the range check, so a refused mode is passed to Meta too, while HowlMode
        // keeps its former value.
        apm_config_detail::Meta(h, 403, v);
        // A mode the detector does not know would stop the process inside it.
        if (v < 1 || v > 4) {
            APM_LOG(kApmSource, "howling mode %d is not supported, 1 to 4 are.\n", v);
            return kApmBadArg;
        }
        h->HowlMode = v;
        ZanfoAP_ConfigHowling(h);
        return 0;
    }
    if (id == 501) return apm_config_detail::SetRecord(h, static_cast<const uint8_t*>(value));
    if (id > 500) return apm_config_detail::SetDeviceId(h, id, value);
    return 0;  // 402
}

}  // namespace zanfo_apm
