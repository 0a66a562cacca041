/*
 * Builds, sets up and tears down the voice-processing handle that the frame and settings code
 * works on. ZanfoAP_Create allocates it zeroed with the sub-modules its switches ask for,
 * ZanfoAP_Init derives rates and frame lengths and prepares the modules of each microphone
 * channel, and ZanfoAP_Destroy releases it all. Init may run again on the same handle: it reuses
 * existing instances, creates missing ones and keeps stored settings, as defaults are written only
 * at creation. A process-wide count of live handles tells the last ZanfoAP_Destroy to close the
 * dump files.
 */
#include "engine/audio/processing/ZanfoApm.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/audio/dsp/DumpFiles.h"
#include "engine/audio/processing/ZanfoApmDiagnostics.h"

#ifndef ZANFO_APM_VERSION
#define ZANFO_APM_VERSION "0"
#endif

namespace zanfo_apm {

namespace apm_module_detail {

// Counts handles whose creation succeeded: added as the last step of ZanfoAP_Create and taken off
// in ZanfoAP_Destroy, so the failure paths of ZanfoAP_Create call Release without touching it.
std::atomic<int32_t> g_instances{0};

// Samples per channel of a near or output frame at `rate`, the other side at `other`; 0 for a
// rate the module refuses.
int32_t SideFrameLen(int32_t rate, int32_t other) {
    // 441 samples at 22050 Hz last 20 ms, as 10 ms would be 220.5 samples. The side facing such a
    // rate therefore doubles its 10 ms frame so that both cover the same time: near 48000 with
    // output 22050 gives 960 and 441.
    const int32_t twice = other == 22050 ? 2 : 1;
    switch (rate) {
        case 22050:
            return 441;
        case 8000:
        case 16000:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
            return rate / 100 * twice;
        default:
            return 0;
    }
}

// Samples per channel of a far frame: 10 ms, 441 at 22050 Hz.
int32_t FarLen(int32_t rate) {
    return SideFrameLen(rate, 0);
}

// Rounds the lower of the near and output rates up to the next internal rate: 22050 and 24000
// become 32000, 44100 becomes 48000.
int32_t InternalRate(int32_t lower) {
    if (lower <= 8000) return 8000;
    if (lower <= 16000) return 16000;
    if (lower <= 32000) return 32000;
    return 48000;
}

void ClearRing(zanfo_aem::buf_memory* ring) {
    zanfo_aem::bufclear(ring);
    ring->len = 0;
    ring->rd = 0;
    ring->wr = 0;
}

// AECon, ANSon, AGCon and HDon are left alone, as ZanfoAP_Create has already stored the caller's
// choices in them.
void SetDefaults(ZanfoAPHandle* h) {
    h->NlpMode = 5;
    h->DelayAgnostic = 3;
    h->ExtendedFilter = 1;
    h->RefineFilter = 0;
    h->HardAecUsed = 0;
    h->AecDump = 0;
    h->AnsMode = 2;
    h->AnsFrameMode = 1;
    h->HardNsUsed = 0;
    h->AgcMode = 2;
    h->MinMicLevel = 0;
    h->MaxMicLevel = 255;
    h->InMicLevel = 210;
    h->OutMicLevel = 210;
    h->InMicBoostLevel = -1;
    h->OutMicBoostLevel = -1;
    h->HowlMode = 2;
    h->DeviceMode = 0;
    h->DumpOn = 0;
    h->StereoCopy = 0;
    h->LoopDelayOn = 0;
    h->Saturation = 0;
    h->AgcConfig = ZanfoAgcConfig{1, 9, 1, 5, 0, 0, 0, 0, -1, -1, -1};
    h->LastHowlFrame = -1;
    h->LoopDelay = -1;
    h->Inited = 0;
}

// Releases everything the handle owns, then the handle.
void Release(ZanfoAPHandle* h) {
    // Also takes a half-built handle from a failed ZanfoAP_Create, since calloc left the pointers
    // not yet created null. All slots are walked, not just those below MicNum, because an earlier
    // Init may have used more channels.
    ZanfoAP_FreeDumpFilters(h);
    for (int32_t c = 0; c < kApmMaxChannels; ++c) {
        ThreeBandBank_Destroy(h->Bank[c]);
        if (h->Aec[c]) Aec_Destory(h->Aec[c]);
        ZanfoNs_Free(h->Ns[c]);
        delete h->NearRs[c];
        delete h->OutRs[c];
        delete h->FarRs[c];
        howling_free(h->Howl[c]);
    }
    tonality_free(&h->Classifier);
    for (VAD* vad : h->LdVad) {
        if (vad) vadfree(vad);
    }
    if (h->Mix) mixfree(h->Mix);
    Zanfo_Agc_Destory(h->Agc);
    std::free(h);
}

// Creates a converter if missing and sets it up; 0, 200 or 2.
int32_t SetUpConverter(zerivo::nerbo::PcmResamplerState** slot, int32_t from, int32_t to) {
    // A converter from an earlier Init is reused and only set up again. The handle's slot owns it
    // even if its set-up fails, so Release still deletes it.
    if (!*slot) {
        *slot = new (std::nothrow) zerivo::nerbo::PcmResamplerState();
        if (!*slot) {
            APM_LOG(kApmSource, "resampler creation fails.\n");
            return kApmAllocFail;
        }
    }
    if (zerivo::nerbo::PcmResampler_Init(*slot, from, to) != 0) {
        APM_LOG(kApmSource, "resampler initialization fails!\n");
        return kApmAecFail;
    }
    return kApmOk;
}

}  // namespace apm_module_detail

int32_t ZanfoAP_InstanceCount() {
    return apm_module_detail::g_instances.load(std::memory_order_acquire);
}

int32_t ZanfoAP_SetLogCallback(ZanfoApmLogCallback callback) {
    return ZanfoApm_SetLogCallback(callback);
}

ZanfoAPHandle* ZanfoAP_Create(uint8_t aecOn, uint8_t ansOn, uint8_t agcOn, uint8_t hdOn) {
    auto* h = static_cast<ZanfoAPHandle*>(std::calloc(1, sizeof(ZanfoAPHandle)));
    if (!h) {
        APM_LOG(kApmSource, "Create:: malloc fails.\n");
        return nullptr;
    }
    // The flat tables F, P and R point at the handle's own band buffers, band b of channel c at
    // index c * kApmMaxBands + b. They would still point into the old memory if the handle were
    // copied or moved.
    for (int32_t c = 0; c < kApmMaxChannels; ++c) {
        for (int32_t b = 0; b < kApmMaxBands; ++b) {
            h->F[c * kApmMaxBands + b] = h->FBand[c][b];
            h->P[c * kApmMaxBands + b] = h->PBand[c][b];
            h->R[c * kApmMaxBands + b] = h->RBand[c][b];
        }
    }
    if (tonality_init(&h->Classifier, 16000, 0) != 0 || mixcreate(&h->Mix) != 0) {
        APM_LOG(kApmSource, "fail to malloc memory.\n");
        apm_module_detail::Release(h);
        return nullptr;
    }
    h->AECon = aecOn;
    // AnsRequested keeps the caller's wish while ANSon is what is in force; id 206 can turn ANSon
    // off and later restore it from AnsRequested.
    h->ANSon = h->AnsRequested = ansOn;
    h->AGCon = agcOn;
    h->HDon = hdOn;
    const bool any = aecOn || ansOn || agcOn || hdOn;
    // Provisional counts until ZanfoAP_Init: with every switch off MicNum is 0, and the settings
    // code's loops over the microphone channels do nothing.
    h->MicNum = any ? 1 : 0;
    h->RefNum = aecOn ? 1 : 0;
    const char* failure = nullptr;
    if (aecOn && !(h->Aec[0] = Aec_Create())) failure = "AEC creation fails.\n";
    if (!failure && ansOn && !(h->Ns[0] = ZanfoNs_Create())) failure = "ANS creation fails.\n";
    if (!failure && !(h->Agc = Zanfo_Agc_Create())) failure = "AGC creation fails.\n";
    if (!failure && hdOn && !(h->Howl[0] = howling_create()))
        failure = "Howling Detection creation fails.\n";
    if (failure) {
        APM_LOG(kApmSource, "%s", failure);
        apm_module_detail::Release(h);
        return nullptr;
    }
    apm_module_detail::SetDefaults(h);
    ZanfoAP_SetDumpFileNames(h);
    if (vadcreate(&h->LdVad[0]) != 0 || vadcreate(&h->LdVad[1]) != 0 ||
        vadinit(h->LdVad[0], 1, 16000, 2, 0) != 0 || vadinit(h->LdVad[1], 1, 16000, 3, 0) != 0) {
        APM_LOG(kApmSource, "fail to malloc memory.\n");
        apm_module_detail::Release(h);
        return nullptr;
    }
    const int32_t count =
        apm_module_detail::g_instances.fetch_add(1, std::memory_order_acq_rel) + 1;
    APM_LOG(kApmSource, "ZanfoAPM Version(Addr:%p): %s.num\xEF\xBC\x9A%d\n", static_cast<void*>(h),
            ZANFO_APM_VERSION, count);
    return h;
}

int32_t ZanfoAP_SetUpHowling(ZanfoAPHandle* h, bool missingOnly) {
    // MicNum is stored by ZanfoAP_Init before it is checked, so the second bound keeps the loop
    // inside the array after a refused count.
    for (int32_t c = 0; c < h->MicNum && c < kApmMaxChannels; ++c) {
        if (missingOnly && h->Howl[c]) continue;
        if (!h->Howl[c] && !(h->Howl[c] = howling_create())) {
            APM_LOG(kApmSource, "Howling Detection creation fails.\n");
            return kApmHowlFail;
        }
        Howling* d = h->Howl[c];
        howling_reset(d);
        d->delaymin = 120;
        d->channel = 1;
        // Capped at 16000 Hz, which is also the rate of one band at the higher internal rates:
        // 48000 in three bands or 32000 in two.
        d->samplerate = std::min(h->SampleRate, 16000);
        d->workmode = h->HowlMode;
        d->alwaysdetect = 0;
        d->sensitivity = 1;
        d->loudfloormode = 1;
        d->bands = h->NumBands;
        howling_cfg(d);
    }
    return kApmOk;
}

int32_t ZanfoAP_Init(ZanfoAPHandle* h, int32_t micNum, int32_t refNum, int32_t nearRate,
                     int32_t farRate, int32_t outRate) {
    if (!h) return kApmBadArg;
    // A refused geometry must never be processed: the handle is initialised only on success.
    h->Inited = 0;
    apm_module_detail::ClearRing(&h->NearRing);
    apm_module_detail::ClearRing(&h->OutRing);
    apm_module_detail::ClearRing(&h->FarRing);
    h->LastHowlFrame = 0;
    h->MicNum = micNum;
    h->RefNum = refNum;
    h->NearRate = nearRate;
    h->FarRate = farRate;
    h->OutRate = outRate;
    APM_LOG(kApmSource, "ZanfoAP(Addr:%p) Init.begin,%d,%d,%d,%d,%d\n", static_cast<void*>(h),
            micNum, refNum, nearRate, farRate, outRate);

    h->NearFrameLen = apm_module_detail::SideFrameLen(nearRate, outRate);
    if (h->NearFrameLen == 0) {
        APM_LOG(kApmSource, "sampling rate [%d] is not supported for near channel currently.\n",
                nearRate);
        return kApmNotReady;
    }
    h->OutFrameLen = apm_module_detail::SideFrameLen(outRate, nearRate);
    if (h->OutFrameLen == 0) {
        APM_LOG(kApmSource, "sampling rate [%d] is not supported for out channel currently.\n",
                outRate);
        return kApmNotReady;
    }
    // Near 48000 with output 16000 works at 16000 in one band of 160 samples; 48000 on both sides
    // gives three bands of 160. BandLen is 160 at each internal rate but 8000, where it is 80.
    h->SampleRate = apm_module_detail::InternalRate(std::min(nearRate, outRate));
    h->NumBands = h->SampleRate == 48000 ? 3 : (h->SampleRate == 32000 ? 2 : 1);
    h->FrameLen = h->SampleRate / 100;
    h->BandLen = h->FrameLen / h->NumBands;
    h->FarFrameLen = apm_module_detail::FarLen(farRate);
    if (h->FarFrameLen == 0) {
        APM_LOG(kApmSource, "sampling rate [%d] is not supported for far channel currently.\n",
                farRate);
        return kApmNotReady;
    }
    if (micNum > kApmMaxChannels || refNum > kApmMaxChannels) {
        APM_LOG(kApmSource,
                "The number of both microphone and reference channel shall be not greater than "
                "%d.\n",
                kApmMaxChannels);
        return kApmChannels;
    }
    // No channel would leave frames of 0 samples to cut the input into.
    if (micNum < 1 || refNum < 1) {
        APM_LOG(kApmSource,
                "The number of both microphone and reference channel shall be at least 1.\n");
        return kApmChannels;
    }

    // The mixer is mono at level 1, a threshold of 0.99 of full scale. With 4 hold frames, the
    // fifth loud frame in a row is the first to lower the make-up gain by 3 dB.
    mixinit(h->Mix, 1, 0, 1.0f);
    mixsetholdframes(h->Mix, 4);
    h->AgcPre.channel = micNum;
    h->AgcPre.samplerate = nearRate;
    levelvad_cfg(&h->AgcPre);
    levelvad_reset(&h->AgcPre);
    h->FarLevelEnv.channel = 1;
    h->FarLevelEnv.samplerate = farRate;
    h->FarLevelEnv.releasems = 300.0f;
    envelope_reset(&h->FarLevelEnv);
    envelope_cfg(&h->FarLevelEnv);

    int32_t r = kApmOk;
    for (int32_t c = 0; c < micNum; ++c) {
        if (nearRate != h->SampleRate && (r = apm_module_detail::SetUpConverter(
                                              &h->NearRs[c], nearRate, h->SampleRate)) != kApmOk)
            return r;
        if (outRate != h->SampleRate &&
            (r = apm_module_detail::SetUpConverter(&h->OutRs[c], h->SampleRate, outRate)) != kApmOk)
            return r;
    }
    h->AecRate = h->SampleRate == 8000 ? 8000 : 16000;
    // Only a far rate equal to the internal rate, at 8000 or 16000, skips conversion. Far 16000
    // with an internal 48000 still gets a converter, set up from 16000 to 16000.
    h->FarResample = !(farRate == h->SampleRate && (farRate == 16000 || farRate == 8000)) ? 1 : 0;
    if (h->FarResample) {
        for (int32_t c = 0; c < refNum; ++c) {
            if ((r = apm_module_detail::SetUpConverter(&h->FarRs[c], farRate, h->AecRate)) !=
                kApmOk)
                return r;
        }
    }

    // An instance left by an earlier switch-on is initialised even while the switch is off, so it
    // has the current rate when id 101 turns it on again; AddMissingAec does not initialise
    // existing instances.
    if (h->AECon || h->Aec[0]) {
        for (int32_t c = 0; c < micNum; ++c) {
            if (!h->Aec[c] && !(h->Aec[c] = Aec_Create())) {
                APM_LOG(kApmSource, "AEC creation fails.\n");
                return kApmAecFail;
            }
            if (Aec_Init(h->Aec[c], h->SampleRate, h->NlpMode, 1) != 0) {
                APM_LOG(kApmSource, "Zanfo AEC initialization fails!\n");
                return kApmAecFail;
            }
        }
        ZanfoAP_ConfigAec(h);
    }
    if (h->ANSon || h->Ns[0]) {
        for (int32_t c = 0; c < micNum; ++c) {
            if (!h->Ns[c] && !(h->Ns[c] = ZanfoNs_Create())) {
                APM_LOG(kApmSource, "ANS creation fails.\n");
                return kApmAnsFail;
            }
            if (ZanfoNs_Init(h->Ns[c], h->SampleRate) != 0) {
                APM_LOG(kApmSource, "Zanfo ANS initialization fails!\n");
                return kApmAnsFail;
            }
        }
        ZanfoAP_ConfigAns(h);
    }
    if (!h->Agc && !(h->Agc = Zanfo_Agc_Create())) {
        APM_LOG(kApmSource, "AGC Create() fails.\n");
        return kApmAgcFail;
    }
    // One gain control serves all microphones, unlike the per-channel modules above. The stored
    // record follows the initialisation, the same order the settings code uses.
    if (Zanfo_Agc_Init(h->Agc, h->SampleRate, micNum, h->MinMicLevel, h->MaxMicLevel, h->AgcMode) !=
        0) {
        APM_LOG(kApmSource, "Zanfo AGC initialization fails!\n");
        return kApmAgcFail;
    }
    Zanfo_Agc_Set_Config(h->Agc, h->AgcConfig);
    if ((h->HDon || h->Howl[0]) && (r = ZanfoAP_SetUpHowling(h, false)) != kApmOk) return r;
    for (int32_t c = 0; c < micNum; ++c) {
        h->Dc[c].channel = 1;
        h->Dc[c].samplerate = h->SampleRate;
        rmdc_reset(&h->Dc[c]);
        rmdc_cfg(&h->Dc[c]);
    }
    if (h->SampleRate == 48000) {
        for (int32_t c = 0; c < micNum; ++c) {
            if (!h->Bank[c] && !(h->Bank[c] = ThreeBandBank_Create(480))) {
                APM_LOG(kApmSource, "fail to malloc memory.\n");
                return kApmAllocFail;
            }
        }
        if (!ZanfoAP_InitDumpFilters(h)) {
            APM_LOG(kApmSource, "fail to malloc memory.\n");
            return kApmAllocFail;
        }
    }
    h->HardNsUsed = 0;
    h->LoopDelay = -1;
    h->LdHave = 0;  // a new estimate is not smoothed against the -1 above
    h->AecLogCount = 0;
    h->AecCost = 0;
    h->AgcLogCount = 0;
    h->AgcCost = 0;
    h->ParamsLogged = 0;
    // Set only once nothing can fail any more; every early return above leaves it 0.
    h->Inited = 1;
    // The leading 2 marks an Init record, as 3 marks Destroy, while settings start with their id.
    // Every accepted rate is a multiple of 10, so 22050 is stored as 2205 without loss.
    const int32_t record[] = {2, micNum, refNum, nearRate / 10, farRate / 10, outRate / 10};
    ZanfoAP_MetaRecord(h, record, 6);
    APM_LOG(kApmSource, "ZanfoAP(Addr:%p) Init.\n", static_cast<void*>(h));
    return kApmOk;
}

int32_t ZanfoAP_Destroy(ZanfoAPHandle* h) {
    if (!h) {
        APM_LOG(kApmSource, "The input pointer is NULL, no need to destroy!\n");
        return kApmBadArg;
    }
    const int32_t record[] = {3};
    ZanfoAP_MetaRecord(h, record, 1);
    // Kept as a number for the last log line, because the value of a freed pointer must not be
    // used, even for printing.
    const auto address = reinterpret_cast<uintptr_t>(h);
    apm_module_detail::Release(h);
    const int32_t count =
        apm_module_detail::g_instances.fetch_sub(1, std::memory_order_acq_rel) - 1;
    zanfo_aem::flush_smart();
    if (count == 0) zanfo_aem::fclose_smart();
    APM_LOG(kApmSource, "ZanfoAPM(Addr:%p) Destroy. instance num %d\n",
            reinterpret_cast<void*>(address), count);
    return kApmOk;
}

}  // namespace zanfo_apm
