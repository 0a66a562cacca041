// One internal capture frame through the stages, and one far frame into the echo cancellers and
// the gain control. Stage order of the capture core: band split, DC removal of the low band, the
// gain control's raw check, noise analysis, echo cancellation, classification, noise
// suppression, gain analysis and gain, howling treatment, band merge.
#include <algorithm>
#include <cstdint>

#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/ZanfoApm.h"
#include "engine/audio/processing/ZanfoApmDiagnostics.h"

namespace zanfo_apm {

namespace apm_core_detail {

void ToFloat(const int16_t* in, int32_t n, float* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

// With StereoCopy and two microphones, channel 1 takes channel 0's bands.
bool CopyToSecond(ZanfoAPHandle* h) {
    // False tells the calling stage to process channel 1 itself; true lets it leave its loop after
    // channel 0.
    if (!h->StereoCopy || h->MicNum != 2) return false;
    for (int32_t b = 0; b < h->NumBands; ++b)
        std::copy(h->FBand[0][b], h->FBand[0][b] + h->BandLen, h->FBand[1][b]);
    return true;
}

// Each branch ends with float bands per channel. At 32000 Hz the 320 samples become two bands of
// kApmBandLen, at 48000 Hz the 480 samples become three, and at other rates the whole frame is the
// single band 0.
void SplitBands(ZanfoAPHandle* h, int16_t* const* frames) {
    for (int32_t c = 0; c < h->MicNum; ++c) {
        if (h->SampleRate == 32000) {
            // This filter works on 16-bit samples, so its bands pass through PBand before they
            // become floats.
            apm_qmf_analysis(frames[c], 320, h->PBand[c][0], h->PBand[c][1], h->SplitState[c][0],
                             h->SplitState[c][1]);
            ToFloat(h->PBand[c][0], kApmBandLen, h->FBand[c][0]);
            ToFloat(h->PBand[c][1], kApmBandLen, h->FBand[c][1]);
        } else if (h->SampleRate == 48000) {
            ToFloat(frames[c], 480, h->Scratch);
            ThreeBandBank_Analysis(h->Bank[c], h->Scratch, 480, &h->F[c * kApmMaxBands]);
        } else {
            ToFloat(frames[c], h->FrameLen, h->FBand[c][0]);
        }
    }
}

// The reverse of SplitBands, written over the caller's frames. At 32000 Hz it also overwrites
// PBand, so anything that reads the 16-bit bands has to run before it.
void MergeBands(ZanfoAPHandle* h, int16_t* const* frames) {
    for (int32_t c = 0; c < h->MicNum; ++c) {
        if (h->SampleRate == 32000) {
            FloatToS16Sat(h->FBand[c][0], kApmBandLen, h->PBand[c][0]);
            FloatToS16Sat(h->FBand[c][1], kApmBandLen, h->PBand[c][1]);
            apm_qmf_synthesis(h->PBand[c][0], h->PBand[c][1], kApmBandLen, frames[c],
                              h->MergeState[c][0], h->MergeState[c][1]);
        } else if (h->SampleRate == 48000) {
            ThreeBandBank_Synthesis(h->Bank[c], &h->F[c * kApmMaxBands], kApmBandLen, h->Scratch);
            FloatToS16Sat(h->Scratch, 480, frames[c]);
        } else {
            FloatToS16Sat(h->FBand[c][0], h->FrameLen, frames[c]);
        }
    }
}

// Cancels echo in place, the band pointers being both input and output. AecStat is shared by the
// channels, so after the loop it holds the status of the last one processed.
int32_t EchoStage(ZanfoAPHandle* h) {
    for (int32_t c = 0; c < h->MicNum; ++c) {
        float* const* bands = &h->F[c * kApmMaxBands];
        const int64_t start = apm_time_us();
        const int32_t r = Aec_Process(h->Aec[c], bands, h->NumBands, bands, h->FrameLen, 0, 0);
        h->AecCost += apm_time_us() - start;
        if (r != 0) return kApmFrameFail;
        Aec_GetStatus(h->Aec[c], &h->AecStat);
        // The flag is only raised here; the capture core clears it before the stage, so echo on
        // either processed channel is enough to set it for the gain control.
        if (h->AecStat.slot[3] != 0) h->EchoFlag = 1;
        // With the copy made, channel 1 already has echo-free bands and its own canceller is not
        // run for this frame.
        if (c == 0 && CopyToSecond(h)) break;
    }
    ZanfoAP_AecStatusLog(h);
    return kApmOk;
}

int32_t NoiseStage(ZanfoAPHandle* h) {
    for (int32_t c = 0; c < h->MicNum; ++c) {
        float* const* bands = &h->F[c * kApmMaxBands];
        // These flags come from the classifier run of the same frame, which is why classification
        // has to precede this stage.
        ZanfoNs_set_music_flags(h->Ns[c], h->Tonality.musicFlag != 0, h->Tonality.musicNow != 0);
        if (ZanfoNs_Process(h->Ns[c], bands, h->NumBands, bands) != 0) return kApmFrameFail;
        if (c == 0 && CopyToSecond(h)) break;
    }
    return kApmOk;
}

// Runs the gain control on 16-bit copies of the bands. It analyses and processes even when its
// gain is not applied; in that case the float bands stay as they were and only the status is of
// use.
int32_t GainStage(ZanfoAPHandle* h) {
    for (int32_t c = 0; c < h->MicNum; ++c)
        ZanfoAP_BandsToInt16(&h->F[c * kApmMaxBands], &h->P[c * kApmMaxBands], h->NumBands,
                             h->BandLen);
    const auto numBands = static_cast<int16_t>(h->NumBands);
    const auto bandLen = static_cast<int16_t>(h->BandLen);
    // The conditional operator binds last, so this reads as (ANSon or HardNsUsed above 0) ? 1 : 0.
    const int16_t nsActive = h->ANSon || h->HardNsUsed > 0 ? 1 : 0;
    const int64_t start = apm_time_us();
    int32_t r = Zanfo_Agc_AnalyzeCaptureAudio(h->Agc, h->P, numBands, bandLen, nsActive);
    // Processing depends on a good analysis; r then carries the failure of whichever call refused.
    if (r == 0) {
        r = Zanfo_Agc_ProcessCaptureAudio(h->Agc, h->P, h->P, numBands, bandLen, h->InMicLevel,
                                          &h->OutMicLevel, h->InMicBoostLevel, &h->OutMicBoostLevel,
                                          static_cast<int16_t>(h->EchoFlag), h->MusicFlag);
    }
    h->AgcCost += apm_time_us() - start;
    if (r != 0) return kApmFrameFail;
    // The later stages and the merge read the float bands, so the gain takes effect only through
    // this conversion back.
    if (AgcApplied(h)) {
        for (int32_t c = 0; c < h->MicNum; ++c) {
            for (int32_t b = 0; b < h->NumBands; ++b)
                ToFloat(h->PBand[c][b], h->BandLen, h->FBand[c][b]);
        }
    } else {
        // Without an applied gain the microphone must not be moved either, so the incoming levels
        // replace whatever the gain control wrote.
        h->OutMicLevel = h->InMicLevel;
        h->OutMicBoostLevel = h->InMicBoostLevel;
    }
    Zanfo_Agc_GetStatus(h->Agc, &h->AgcStat);
    ZanfoAP_AgcStatusLog(h);
    return kApmOk;
}

void HowlingStage(ZanfoAPHandle* h) {
    int32_t howl = 0;
    for (int32_t c = 0; c < h->MicNum; ++c) {
        float* const* bands = &h->F[c * kApmMaxBands];
        // A refusal of the detector is not a detection.
        howl = std::max(howling_proc2(h->Howl[c], bands, h->BandLen, bands), 0);
    }
    ZanfoAP_HowlingEvent(h, howl);
}

}  // namespace apm_core_detail

void ZanfoAP_BandsToInt16(const float* const* in, int16_t* const* out, int32_t bands,
                          int32_t length) {
    if (!in || !out || bands < 1) return;
    for (int32_t b = 0; b < bands; ++b) FloatToS16Sat(in[b], length, out[b]);
}

int32_t ZanfoAP_ProcessCaptureCore(ZanfoAPHandle* h, int16_t* const* frames) {
    ZanfoAP_LogParams(h);
    // With every treatment off the frame is left untouched: no filter runs, so there is no filter
    // delay, and FrameCount does not advance.
    if (!h->AECon && !h->ANSon && !h->HDon && !AgcApplied(h)) return kApmOk;
    apm_core_detail::SplitBands(h, frames);
    for (int32_t c = 0; c < h->MicNum; ++c) {
        float* low = h->FBand[c][0];
        // Taken before the DC removal, while PBand gets the low band after it, so the raw check
        // has both versions at hand.
        FloatToS16Sat(low, h->BandLen, h->RBand[c][0]);
        rmdc_procf(&h->Dc[c], low, h->BandLen, low);
        FloatToS16Sat(low, h->BandLen, h->PBand[c][0]);
    }
    if (Zanfo_Agc_ProcessCaptureRawAudio(h->Agc, h->R, h->P, static_cast<int16_t>(h->NumBands),
                                         static_cast<int16_t>(h->BandLen), 1, &h->Saturation) != 0)
        return kApmFrameFail;
    // The analysis has to see the bands before the echo canceller changes them in place; the
    // suppression itself follows later, on the cancelled signal.
    if (h->ANSon) {
        for (int32_t c = 0; c < h->MicNum; ++c) ZanfoNs_Analyze(h->Ns[c], h->FBand[c][0]);
    }
    h->EchoFlag = 0;
    if (h->AECon && apm_core_detail::EchoStage(h) != kApmOk) return kApmFrameFail;
    ZanfoAP_DumpBands(h, kApmDumpAecOut);
    FloatToS16Sat(h->FBand[0][0], h->BandLen, h->ClassifierIn);
    // The low band never carries more than 16000 samples a second, so 32000 and 48000 Hz are both
    // reported as 16000 and lower rates as they are. Only channel 0 is classified.
    tonality_analyze(&h->Classifier, h->ClassifierIn, h->BandLen, h->BandLen,
                     std::min(h->SampleRate, 16000), &h->Tonality);
    h->MusicFlag = h->Tonality.musicFlag != 0 ? 1 : 0;
    if (h->ANSon && apm_core_detail::NoiseStage(h) != kApmOk) return kApmFrameFail;
    ZanfoAP_DumpBands(h, kApmDumpAnsOut);
    if (apm_core_detail::GainStage(h) != kApmOk) return kApmFrameFail;
    // Counted after the last stage that can fail and before the howling stage, so a howling event
    // has a frame number of at least 1 and 0 can stand for no event yet.
    h->FrameCount += 1;
    if (h->HDon) apm_core_detail::HowlingStage(h);
    // Must come before the merge, which at 32000 Hz rewrites the 16-bit low band the estimator
    // reads.
    if (h->LoopDelayOn) ZanfoAP_LoopDelayProc(h);
    apm_core_detail::MergeBands(h, frames);
    return kApmOk;
}

int32_t ZanfoAP_ProcessRenderCore(ZanfoAPHandle* h, int16_t* const* frames) {
    const int32_t n = h->AecRate / 100;
    // Scratch and PBand also serve the capture core, so render and capture calls on one handle
    // must not overlap.
    float* mono = h->Scratch;
    for (int32_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t c = 0; c < h->RefNum; ++c) sum += static_cast<float>(frames[c][i]);
        // Averaging keeps the mix within 16 bits: samples of 30000 and 20000 give 25000, where
        // their sum would saturate.
        mono[i] = sum / static_cast<float>(h->RefNum);
    }
    int16_t* mono16 = h->PBand[0][0];  // the processed low band of channel 0 serves as scratch
    FloatToS16Sat(mono, n, mono16);
    int32_t result = kApmOk;
    // A missing or refusing canceller marks the frame as failed but does not end it, so the other
    // canceller and the gain control still receive this far audio and stay in step.
    for (int32_t c = 0; c < h->MicNum; ++c) {
        if (!h->Aec[c] || Aec_BufferFarend(h->Aec[c], mono, n) != 0) result = kApmRenderCoreFail;
    }
    // ZanfoAP_ProcessCaptureAudio reads this level later to decide on the bypass of its gain
    // treatment.
    h->FarLevel = envelopeagvdb_proc(&h->FarLevelEnv, mono16, n);
    if (Zanfo_Agc_ProcessRenderAudio(h->Agc, mono16, n) != 0) result = kApmRenderCoreFail;
    return result;
}

}  // namespace zanfo_apm
