#pragma once
// The voice-processing handle: every sub-module instance, switch, frame geometry, setting,
// converter, staging ring, working buffer, band filter state and diagnostics value of one module.
// A plain record: ZanfoAP_Create allocates it zero-filled and ZanfoAP_Destroy releases it with
// everything it owns (the pointer fields below); nothing else allocates or frees its members.
// Buffers are embedded, so the frame path never allocates. Channel c of a sub-module array serves
// microphone channel c; slots from MicNum on stay idle.
// Thread contract: one handle, one thread at a time (the audio engine's mix step).

#include <cstdint>

#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/ThreeBandFilterBank.h"
#include "engine/audio/dsp/TwoBandQmf.h"
#include "engine/audio/processing/Mixer.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"
#include "engine/audio/processing/classifier/Tonality.h"
#include "engine/audio/processing/detect/Howling.h"
#include "engine/audio/processing/detect/Vad.h"
#include "engine/audio/processing/ns/ZanfoNs.h"

namespace zanfo_apm {

inline constexpr int32_t kApmMaxChannels = 2;
inline constexpr int32_t kApmMaxBands = 3;
inline constexpr int32_t kApmBandLen = 160;
inline constexpr int32_t kApmFrameMax = 960;  // samples per channel: 20 ms at 48 kHz
inline constexpr int32_t kApmScratchLen = 480;
inline constexpr int32_t kApmBandSlots = kApmMaxChannels * kApmMaxBands;
inline constexpr int32_t kApmDumpNameLen = 128;
inline constexpr int32_t kApmLdBlock = 320;

// The seven dump files, in the order of their names.
enum ApmDumpFile : int32_t {
    kApmDumpNear = 0,
    kApmDumpFar,
    kApmDumpOut,
    kApmDumpAecOut,
    kApmDumpAnsOut,
    kApmDumpMeta,
    kApmDumpAgcGain,
    kApmDumpFiles,
};

// Result codes of the entry points and of Init.
inline constexpr int32_t kApmOk = 0;
inline constexpr int32_t kApmNotReady = 1;   // not initialised; refused rate
inline constexpr int32_t kApmAecFail = 2;    // converter or echo canceller set-up
inline constexpr int32_t kApmAnsFail = 3;    // noise suppressor set-up
inline constexpr int32_t kApmAgcFail = 4;    // gain control set-up
inline constexpr int32_t kApmHowlFail = 5;   // howling detector creation
inline constexpr int32_t kApmFrameFail = 6;  // frame processing
inline constexpr int32_t kApmChannels = 7;   // channel counts outside 1..2
inline constexpr int32_t kApmRenderCoreFail = 100;
inline constexpr int32_t kApmAllocFail = 200;
inline constexpr int32_t kApmBadArg = 201;  // null handle, pointer, bad count or no room

struct ZanfoAPHandle {
    // Sub-module instances, all owned.
    NsInst* Ns[kApmMaxChannels];
    AecInst* Aec[kApmMaxChannels];
    Howling* Howl[kApmMaxChannels];
    ZanfoAgcState* Agc;
    TonalityState Classifier;
    TonalityResult Tonality;
    VAD* LdVad[2];  // loop-delay estimate: modes 2 and 3
    Mixer* Mix;
    RMDC Dc[kApmMaxChannels];
    LevelVad AgcPre;  // the pre-processor of AdapMode 7-9
    Envelope FarLevelEnv;

    // Switches.
    uint8_t AECon, ANSon, AnsRequested, AGCon, HDon, LoopDelayOn, DumpOn, StereoCopy, AecDump,
        FarResample, Inited;

    // Geometry.
    int32_t NearRate, FarRate, OutRate, SampleRate, NumBands, AecRate;
    int32_t NearFrameLen, FarFrameLen, OutFrameLen, FrameLen, BandLen;
    int32_t MicNum, RefNum;

    // Settings.
    int32_t NlpMode, DelayAgnostic, ExtendedFilter, RefineFilter, HardAecUsed;
    int32_t AnsMode, AnsFrameMode, HardNsUsed, AgcMode, HowlMode, DeviceMode;
    int16_t MinMicLevel, MaxMicLevel, InMicLevel, InMicBoostLevel;
    uint8_t NsOption204, AgcOption317;  // ids 204 and 317: kept, change no processing
    ZanfoAgcConfig AgcConfig;           // TarLevel, ComGain, limiterEnable, AdapMode first

    // Sample-rate converters, allocated on first need.
    zerivo::nerbo::PcmResamplerState* NearRs[kApmMaxChannels];
    zerivo::nerbo::PcmResamplerState* OutRs[kApmMaxChannels];
    zerivo::nerbo::PcmResamplerState* FarRs[kApmMaxChannels];

    // Staging rings and the capture output fraction.
    zanfo_aem::buf_memory NearRing;
    zanfo_aem::buf_memory OutRing;
    zanfo_aem::buf_memory FarRing;
    float OutFraction;

    // Working buffers.
    int16_t Frame[kApmMaxChannels][kApmFrameMax];
    float Scratch[kApmScratchLen];
    float FBand[kApmMaxChannels][kApmMaxBands][kApmBandLen];
    int16_t PBand[kApmMaxChannels][kApmMaxBands][kApmBandLen];
    int16_t RBand[kApmMaxChannels][kApmMaxBands][kApmBandLen];
    float* F[kApmBandSlots];  // channel 0 bands 0..2, then channel 1 bands 0..2
    int16_t* P[kApmBandSlots];
    int16_t* R[kApmBandSlots];
    int16_t Interleaved[kApmMaxChannels * kApmFrameMax];  // frames staged by the entry points
    int16_t LocalOut[kApmMaxChannels * kApmFrameMax];
    int16_t ClassifierIn[kApmBandLen];

    // Band filters.
    int32_t SplitState[kApmMaxChannels][2][kQmfStateValues];
    int32_t MergeState[kApmMaxChannels][2][kQmfStateValues];
    ThreeBandBank* Bank[kApmMaxChannels];

    // Values carried from frame to frame.
    int16_t OutMicLevel, OutMicBoostLevel, Saturation;
    uint8_t MusicFlag;
    float FarLevel;
    AecStatus AecStat;
    ZanfoAgcStatus AgcStat;
    uint64_t FrameCount;
    int32_t EchoFlag;  // this frame's echo decision

    // Diagnostics.
    uint8_t ParamsLogged;
    int32_t AecLogCount;
    int64_t AecCost;
    int32_t AgcLogCount;
    int64_t AgcCost;
    int64_t LastHowlFrame;
    int32_t PrevHowl;
    float HowlLoopDelay;
    int32_t LoopDelay, LdHave, LdPhase;
    int16_t LdBlock[kApmLdBlock];
    int32_t LdVoiced, LdOnRun, LdOffRun, LdLastOn, LdAboveRun, LdBelowRun, LdLastBelow;
    char DumpName[kApmDumpFiles][kApmDumpNameLen];
    int32_t AecDumpSynth[kApmMaxChannels][2][kQmfStateValues];
    int32_t AnsDumpSynth[kApmMaxChannels][2][kQmfStateValues];
    ThreeBandBank* AecDumpBank[kApmMaxChannels];
    ThreeBandBank* AnsDumpBank[kApmMaxChannels];
    int16_t DumpFrame[kApmMaxChannels * kApmFrameMax];
    float DumpScratch[kApmScratchLen];
};

// The first four fields of the AGC record under the names the settings use.
inline uint16_t& TarLevel(ZanfoAPHandle* h) {
    return h->AgcConfig.targetLevelDbfs;
}
inline int16_t& ComGain(ZanfoAPHandle* h) {
    return h->AgcConfig.compressionGaindB;
}
inline uint16_t& AdapMode(ZanfoAPHandle* h) {
    return h->AgcConfig.gainAdaptiveMode;
}

// The AGC counts as applied when AGCon is set and AdapMode is not one of the module's own
// treatments 6-9.
inline bool AgcApplied(const ZanfoAPHandle* h) {
    const uint16_t mode = h->AgcConfig.gainAdaptiveMode;
    return h->AGCon != 0 && (mode < 6 || mode > 9);
}

}  // namespace zanfo_apm
