// The gain control's frame processing: saturation watch and noise tracking on the raw capture,
// the compressor and output scale, the microphone and boost proposals of the analog mode with the
// history, the music strategy and the far-end level.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/FixedPoint.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"

namespace zanfo_apm {
namespace zanfo_agc_process_detail {

constexpr const char* kSrc = "zanfo_agc";
// Lowest level that stepping down can propose: a step that would land on 25 or below becomes
// exactly 25 and counts as a floor period.
constexpr int32_t kMicFloor = 25;

// Called at the head of a capture frame when reinitRequest is set, so the state does not change
// halfway through one. It passes givenConfig to the configuration again, and clearing
// historyApplied sends the analog mode back through ApplyHistory. The 100 hold frames, one second,
// keep the noise and frame levels from updating while the signal settles.
void Reinit(ZanfoAgcState* h) {
    h->historyApplied = 0;
    GetNoiseLevel_reset(&h->noise);
    GetNoiseLevel_cfg(&h->noise);
    for (Envelope* e : {&h->captureEnv, &h->outputEnv}) {
        envelope_reset(e);
        envelope_cfg(e);
    }
    Zanfo_Agc_Set_Config(h, h->givenConfig);
    std::memset(h->babbleSamples, 0, sizeof(h->babbleSamples));
    std::memset(h->noiseRatioHistory, 0, sizeof(h->noiseRatioHistory));
    h->speechProbRatio = 0.0f;
    for (float* l :
         {&h->rawDataLeveldB, &h->procdDataLeveldB, &h->rawFrameLeveldB, &h->outFrameLeveldB,
          &h->noisyDataLeveldB, &h->babbleSampledB, &h->babbleLeveldB, &h->outNoiseLeveldB,
          &h->inputSpeechLeveldB, &h->renderLeveldB})
        *l = -50.0f;
    h->mainSpeakerFound = 0;
    h->controlCount = 1;
    h->micUpdatePeriod = 8;
    h->fastStepsLeft = 4;
    h->holdFrames = 100;
    h->reinitRequest = 0;
    h->renderFramesSeen = h->renderFrames = 0;
    APM_LOG(kSrc, ":Zanfo_Agc_ProcessCaptureAudio::reinit zanfo agc.\n");
}

// Microphone and boost proposals on a control frame; returns the proposed mic level.
int32_t MicControl(ZanfoAgcState* h, int32_t in, int32_t& outBoost) {
    int32_t out = in;
    // During a saturation hold the caller runs this on every frame, not just on control frames.
    // The hold counts down from 200 and a normal step is taken at 200 and at 100, so one hold
    // lowers the level twice: 120 with a step of 8 gives 112 on the first. The floor test has no
    // such spacing, so six frames at the floor are enough to set floorAfterSaturation, which later
    // permits a lower boost.
    if (h->saturationHold > 0) {
        const int32_t v = in - h->micLevelStep;
        if (v < kMicFloor + 1) {
            out = kMicFloor;
            h->micFloorPeriods += h->micFloorPeriods < INT32_MAX ? 1 : 0;
            if (h->micFloorPeriods >= 6) h->floorAfterSaturation = 1;
        } else if (h->saturationHold % 100 == 0) {
            out = v;
        }
        h->saturationHold -= 1;
    } else {
        // Speech below -16 dB over quiet noise raises the level and speech above -8 dB lowers it;
        // between the two the level stays. The period counters are not strictly consecutive: a
        // real step up clears the floor count and a real step down clears the ceiling count, while
        // frames in the dead band leave both alone.
        if (h->inputSpeechLeveldB < -16 && h->noisyDataLeveldB < -41) {
            const int32_t u = in + h->micLevelStep;
            if (u >= h->maxMicLevel) {
                out = h->maxMicLevel;
                h->micCeilingPeriods += h->micCeilingPeriods < INT32_MAX ? 1 : 0;
            } else {
                out = u;
                h->micFloorPeriods = 0;
            }
        }
        if (h->inputSpeechLeveldB > -8) {
            const int32_t d = in - h->micLevelStep;
            if (d >= kMicFloor + 1) {
                out = d;
                h->micCeilingPeriods = 0;
            } else {
                out = kMicFloor;
                h->micFloorPeriods += h->micFloorPeriods < INT32_MAX ? 1 : 0;
            }
        }
        // Boost moves only once the mic level has run out of range in one direction, and not while
        // the far end is active.
        if (h->boostIsAvailable == 1 && h->renderActive == 0) {
            // Converts one boost step to mic level units, so the mic level can move the other way
            // and offset the change. A step of 10 gives 83: lowering the boost then restarts the
            // mic at 83 + 25 = 108, and raising it with a maximum of 255 restarts it at 172.
            const int32_t moved = static_cast<int32_t>(h->boostLevelStep / 3.0f * 25.0f);
            if (h->micFloorPeriods >= 6 &&
                (h->mainSpeakerLeveldB > -5 || h->floorAfterSaturation == 1)) {
                const int32_t b = h->inMicBoostLevel - h->boostLevelStep;
                if (b >= h->minBoostLevel) {
                    outBoost = b;
                    out = std::min(moved + kMicFloor, static_cast<int32_t>(h->maxMicLevel));
                    // After a boost change the level has to be found again, so steps are doubled
                    // and control frames come twice as often for a short while. Clearing the
                    // period counter demands six new floor periods before the boost can drop
                    // again.
                    h->micLevelStep = 16;
                    h->micUpdatePeriod = 4;
                    h->fastStepsLeft = 4;
                    h->micFloorPeriods = 0;
                    h->floorAfterSaturation = 0;
                    h->boostAdjustCounter += h->boostAdjustCounter < INT32_MAX ? 1 : 0;
                    APM_LOG(kSrc,
                            ":zanfo agc boost gain had been adjusted more lower, outMicBoostLevel "
                            "= %d, outMicLevel = %d, boostAdjustCounter = %d\n",
                            outBoost, out, h->boostAdjustCounter);
                }
            }
            if (h->micCeilingPeriods >= 6 && h->mainSpeakerLeveldB < -23) {
                const int32_t b = h->inMicBoostLevel + h->boostLevelStep;
                if (b <= h->maxBoostLevel) {
                    outBoost = b;
                    out = std::max(h->maxMicLevel - moved, kMicFloor);
                    h->micLevelStep = 16;
                    h->micUpdatePeriod = 4;
                    h->fastStepsLeft = 4;
                    h->micCeilingPeriods = 0;
                    h->boostAdjustCounter += h->boostAdjustCounter < INT32_MAX ? 1 : 0;
                    APM_LOG(kSrc,
                            ":zanfo agc boost gain had been adjusted more higher, "
                            "outMicBoostLevel = %d, outMicLevel = %d, boostAdjustCounter = %d\n",
                            outBoost, out, h->boostAdjustCounter);
                }
            }
        }
        // Loud noise replaces the level chosen above, even a raise. Requiring 34 keeps the result
        // at 26 or more, just above the floor.
        if (h->noisyDataLeveldB > -35 && h->mainSpeakerFound == 1 && in >= 34) {
            out = in - 8;
            APM_LOG(kSrc, "::capture noise was limited, outMicLevel --, %d, %0.2f\n", out,
                    static_cast<double>(h->noisyDataLeveldB));
            h->noiseLimitCount += h->noiseLimitCount < INT16_MAX ? 1 : 0;
        }
        // While the far end is active a raise is dropped, but a reduction still goes through.
        if (h->renderActive == 1 && out > in) out = in;
    }
    // Ends the fast search when its steps are used up or when the level has settled. After a boost
    // change fastStepsLeft goes from 4 to 3 in the same call, so at most four later calls still
    // move by 16 before the step returns to 8.
    if (h->fastStepsLeft < 1 || out == in) {
        h->micLevelStep = 8;
        h->micUpdatePeriod = 8;
    } else {
        h->fastStepsLeft -= 1;
    }
    h->controlCount += 1;
    return out;
}

// The history of the configuration, applied on the first frame after it; false on failure.
bool ApplyHistory(ZanfoAgcState* h, int32_t in, int32_t& out, int32_t& outBoost) {
    const ZanfoAgcConfig& hist = h->givenConfig;
    const bool boostUsable = h->boostIsAvailable == 1 && h->boostLevelStep > 0;
    // A history value of zero or less counts as absent: the mic level then falls back to the
    // current input and the gain to the one in use.
    const auto take = [&](const char* fmt) {
        out = hist.historyMicLevel > 0 ? hist.historyMicLevel : in;
        h->currentConfig.compressionGaindB =
            hist.historyDigitalGain > 0 ? hist.historyDigitalGain : h->compressionGaindB;
        APM_LOG(kSrc, fmt, hist.historyMicLevel, hist.historyBoostLevel, hist.historyDigitalGain);
    };
    if (!boostUsable) {
        // Without usable boost, the history is taken when its boost level matches the present one
        // or the present one is 0. Otherwise the proposal already in out and the current gain go
        // on to the limits below.
        if (h->inMicBoostLevel == hist.historyBoostLevel || h->inMicBoostLevel == 0)
            take(
                ":boost is disabled, history mic level: %d, histoy boost level: %d, histoy "
                "digital gain: %d\n");
    } else if (h->inMicBoostLevel == hist.historyBoostLevel) {
        take(
            ":boost is availabled, history mic level: %d, histoy boost level: %d, histoy "
            "digital gain: %d\n");
    } else {
        // A different boost level makes the stored mic level and gain unsuitable, so boost starts
        // near two thirds of its range, in whole steps and at least one. A maximum of 30 with a
        // step of 10 gives 2.01, hence 2 steps and a boost of 20. The division relies on
        // boostUsable having checked that the step is positive.
        const double steps = std::max(h->maxBoostLevel * 0.67 / h->boostLevelStep, 1.0);
        outBoost = std::min(static_cast<int32_t>(steps) * h->boostLevelStep,
                            static_cast<int32_t>(h->maxBoostLevel));
        h->currentConfig.compressionGaindB = h->compressionGaindB;
        h->boostAdjustCounter = 1;
        APM_LOG(kSrc,
                ":windows boost level was inited:inMicBoostLevel = %d, outMicBoostLevel = %d, "
                "boostLevelStep = %d, maxBoostLevel = %d\n",
                h->inMicBoostLevel, outBoost, h->boostLevelStep, h->maxBoostLevel);
    }
    // These limits hold for all three cases above, not just for history values: a level of 40
    // becomes 80, and the gain is kept within 4 to 20 dB.
    const int32_t mic = std::clamp(out, 80, 225);
    if (mic != out)
        APM_LOG(kSrc, ":do calibration for miclevel, the history miclevel is %d, changed to %d\n",
                hist.historyMicLevel, mic);
    out = mic;
    const int16_t gain = std::clamp<int16_t>(h->currentConfig.compressionGaindB, 4, 20);
    if (gain != h->currentConfig.compressionGaindB)
        APM_LOG(kSrc,
                ":do calibration for digitalgain, the history digitalgain is %ddB, changed to "
                "%ddB\n",
                hist.historyDigitalGain, gain);
    h->currentConfig.compressionGaindB = gain;
    // On failure historyApplied stays 0, so the next analog frame tries again.
    if (Zanfo_Agc_Update_Config(h, h->currentConfig) != 0) {
        APM_LOG(kSrc, ":Zanfo_Agc_ProcessCaptureAudio::zanfo agc update config failed.\n");
        return false;
    }
    h->historyApplied = 1;
    return true;
}

// The pitch lag of the output's band 0 (at 8 kHz each sample is doubled to 16 kHz).
void Pitch(ZanfoAgcState* h, const int16_t* m) {
    const int16_t* frame = m;
    int16_t doubled[kPitchFrame];
    // Repeating samples reads the first kPitchFrame / 2 entries of m, so a shorter frame must hold
    // at least that many.
    if (h->subFrameSize != kPitchFrame) {
        for (int i = 0; i < kPitchFrame; ++i) doubled[i] = m[i / 2];
        frame = doubled;
    }
    float lag = 0.0f;
    // A failed search keeps the previous lag. The result serves the next frame, since the overload
    // watch has already run by the time Pitch is called.
    if (pitch_analysis_proc(frame, &lag, &h->pitch) >= 0) h->pitchMeasure = lag;
}

}  // namespace zanfo_agc_process_detail

// Takes two views of the same frame: rawBands feeds the saturation watch, bands feeds the noise
// tracker. Its results stay in the state, where ProcessCaptureAudio picks up saturationHold and
// noisyDataLeveldB for the mic proposals. Both sets of pointers are checked before anything
// changes.
int32_t Zanfo_Agc_ProcessCaptureRawAudio(ZanfoAgcHandle h, const int16_t* const* rawBands,
                                         const int16_t* const* bands, int16_t numBands,
                                         int16_t subFrameSize, int32_t dcRemoval,
                                         int16_t* saturationOut) {
    using namespace zanfo_agc_process_detail;
    constexpr const char* fn = "Zanfo_Agc_ProcessCaptureRawAudio";
    if (!agc_detail::FrameOk(h, rawBands, numBands, subFrameSize, fn, "Agc") ||
        !agc_detail::FrameOk(h, bands, numBands, subFrameSize, fn, "Agc"))
        return -1;
    h->rawDcRemoval = static_cast<int16_t>(std::clamp<int32_t>(dcRemoval, INT16_MIN, INT16_MAX));
    const size_t n = static_cast<size_t>(h->subFrameSize);
    int16_t peak = spl_maxabs_w16(rawBands[0], n);
    // Band pointers are laid out three per channel whatever the band count, so index 3 is band 0
    // of the second channel.
    if (h->numChannels == 2) peak = std::max(peak, spl_maxabs_w16(rawBands[3], n));
    // Eight loud frames in a row, 80 ms, start or renew the hold; one quieter frame restarts the
    // count. On the first seven *saturationOut is not written and keeps the caller's value.
    if (peak > 32000) {
        h->saturationFrames += 1;
        if (h->saturationFrames >= 8) {
            h->saturationFrames = 0;
            h->saturationHold = 200;
            h->saturationCount += h->saturationCount < UINT32_MAX ? 1u : 0u;
            if (saturationOut != nullptr) *saturationOut = 1;
            APM_LOG(kSrc, ":Zanfo_Agc_ProcessCaptureRawAudio::saturation happened.\n");
        }
    } else {
        h->saturationFrames = 0;
        if (saturationOut != nullptr) *saturationOut = 0;
    }
    int32_t count = 0;
    const int16_t* noiseIn = agc_detail::Band0(h, bands, h->rawMix, &count);
    if (h->rawDcRemoval >= 1) {
        rmdc_proc(&h->rmdc, noiseIn, count, h->rawDc);
        noiseIn = h->rawDc;
    }
    // Noise is learned when the far end is inactive, the start-up hold is over and the raw peak is
    // at least 20, which keeps digital silence from dragging the estimate down. The first level is
    // taken whole, later ones at one fifth: -40 followed by -30 gives -38.
    if (h->renderActive == 0 && h->holdFrames == 0 && peak >= 20) {
        GetNoiseLevel_proc(&h->noise, noiseIn, count);
        const float level = h->noise.noisedb;
        h->noisyDataLeveldB = agc_detail::AtReset(h->noisyDataLeveldB, 0.01f)
                                  ? level
                                  : 0.8f * h->noisyDataLeveldB + 0.2f * level;
    }
    if (h->pitchMeasure > 3.5f) agc_detail::AddTenMs(h->voicedMs);
    // The aggressive mode trusts the classifier, and a probability from 0.35 up to 0.85 adds to
    // neither total. The other modes judge by pitch, where the ranges overlap: a lag of 5.0 adds
    // to both voicedMs and noiseMs.
    if (h->gainAdaptiveMode == ZanfoAgcModeMainSpeakerAggressive) {
        if (h->classifierResult.speechProb >= 0.85f) agc_detail::AddTenMs(h->speechMs);
        if (h->classifierResult.speechProb < 0.35f) agc_detail::AddTenMs(h->noiseMs);
    } else if (h->pitchMeasure <= 7.1f) {
        agc_detail::AddTenMs(h->noiseMs);
    }
    return 0;
}

// Runs the compressor first, then measures its output, scales it, and finally settles the mic and
// boost levels, with later rules overriding earlier ones. Pitch and classifier results come from
// this output and steer the following frame. The two level outputs are written at the very end, so
// a return of -1 leaves them untouched, although the bands may already have been processed.
int32_t Zanfo_Agc_ProcessCaptureAudio(ZanfoAgcHandle h, const int16_t* const* inBands,
                                      int16_t* const* outBands, int16_t numBands,
                                      int16_t subFrameSize, int32_t inMicLevel,
                                      int16_t* outMicLevel, int32_t inMicBoostLevel,
                                      int16_t* outMicBoostLevel, int16_t /*reservedFlag*/,
                                      int16_t musicFlag) {
    using namespace zanfo_agc_process_detail;
    constexpr const char* fn = "Zanfo_Agc_ProcessCaptureAudio";
    if (!agc_detail::FrameOk(h, inBands, numBands, subFrameSize, fn, "agc") ||
        !agc_detail::FrameOk(h, outBands, numBands, subFrameSize, fn, "agc"))
        return -1;
    if (outMicLevel == nullptr || outMicBoostLevel == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_ProcessCaptureAudio::null level output.\n");
        return -1;
    }
    if (h->reinitRequest != 0) Reinit(h);
    // 200 flagged frames in a row, two seconds, switch the music strategy on. Nothing in this
    // function switches it off again, and an unflagged frame restarts the count.
    if (musicFlag >= 1 && h->musicStrategy == 0) {
        h->musicFrames += 1;
        if (h->musicFrames >= 200) {
            h->musicStrategy = 1;
            APM_LOG(kSrc, ":Zanfo_Agc_ProcessCaptureAudio::agc music strategy is activated.\n");
        }
    } else {
        h->musicFrames = 0;
    }
    const int32_t in = static_cast<int16_t>(inMicLevel);
    const int32_t inBoost = static_cast<int16_t>(inMicBoostLevel);
    int32_t out = in;
    int32_t outBoost = inBoost;
    h->curMicLevel = static_cast<int16_t>(in);
    h->inMicBoostLevel = inBoost;
    agc_detail::AddTenMs(h->frameMs);
    agc_detail::AddTenMs(h->noiseFrameMs);
    agc_detail::AddTenMs(h->speechFrameMs);

    const size_t n = static_cast<size_t>(h->subFrameSize);
    if (h->pitchMeasure > 3.5f) {
        h->voicedFrames += 1;
        // Predicts the peak after the gain for very quiet envelopes, entry 30 in Q16: a peak of
        // 8000 at a gain of 4.0 gives 32000, and against a target of 16000 the ratio 2.0 counts as
        // overload. This has to come before the compressor, which may overwrite inBands when input
        // and output share buffers.
        const int64_t e = static_cast<int64_t>(spl_maxabs_w16(inBands[0], n)) *
                          h->digital[0].gaintable[30] / 65536;
        if (static_cast<float>(e) / h->targetAmplitude > 1.5f) {
            h->overloadFrames += 1;
            h->olp = static_cast<float>(h->overloadFrames) / static_cast<float>(h->voicedFrames);
        }
    }
    for (int c = 0; c < h->numChannels; ++c) {
        if (Agc_ProcessDigital(&h->digital[c], inBands + 3 * c, h->numBands, outBands + 3 * c,
                               static_cast<int32_t>(h->sampleRate), 0) != 0)
            return -1;
    }
    const int16_t* m = outBands[0];
    if (h->numChannels == 2) {
        // The sum is formed in int, so two full-scale samples cannot overflow before the halving.
        for (size_t i = 0; i < n; ++i)
            h->mono[i] = static_cast<int16_t>((outBands[0][i] + outBands[3][i]) >> 1);
        m = h->mono;
    }
    h->frameCount += 1;
    // In the digital mode a limiter-only or fixed-gain configuration never reads what the pitch
    // feeds (voiced windows drive the gain and the mic proposals only), so the search is skipped.
    const bool staticGain =
        h->agcMode == ZanfoAgcModeAdaptiveDigital && (h->limiterOnly != 0 || h->fixedGainOnly != 0);
    if (!staticGain) Pitch(h, m);
    if (h->gainAdaptiveMode == ZanfoAgcModeMainSpeakerAggressive)
        tonality_analyze(h->classifier, m, h->subFrameSize, h->subFrameSize,
                         h->sampleRate == 8000 ? 8000 : 16000, &h->classifierResult);

    int32_t count = 0;
    const int16_t* mix = agc_detail::Band0(h, outBands, h->captureMix, &count);
    envelopeagvdb_proc(&h->outputEnv, mix, count);
    const float l2 = h->outputEnv.level;
    const float l1 = h->captureEnv.level;
    // The raw level's reset test seeds both averages, so the two start on the same frame and stay
    // comparable.
    if (h->holdFrames == 0) {
        if (agc_detail::AtReset(h->rawFrameLeveldB, 0.001f)) {
            h->rawFrameLeveldB = l1;
            h->outFrameLeveldB = l2;
        } else {
            h->rawFrameLeveldB = 0.8f * h->rawFrameLeveldB + 0.2f * l1;
            h->outFrameLeveldB = 0.8f * h->outFrameLeveldB + 0.2f * l2;
        }
        // Estimates the noise left in the output: -45 dB with suppression active and 9 dB of gain
        // gives -45 - 20 + 9 = -56.
        if (h->renderActive == 0)
            h->outNoiseLeveldB =
                h->noisyDataLeveldB - (h->nsActive > 0 ? 20.0f : 0.0f) + h->compressionGaindB;
    }
    // The scale is applied after pitch, classifier and outputEnv have read the bands, so those
    // measurements describe the compressor's output without alph.
    if (h->limiterOnly == 0 && h->fixedGainOnly == 0) {
        for (int c = 0; c < h->numChannels; ++c)
            for (int b = 0; b < h->numBands; ++b) {
                int16_t* band = outBands[3 * c + b];
                for (size_t i = 0; i < n; ++i)
                    band[i] = static_cast<int16_t>(static_cast<float>(band[i]) * h->alph);
            }
    }
    // The lower bound of 1 prevents a modulo by zero. MicControl also runs outside the analog
    // mode, where its counters move but its proposals are dropped below.
    if (h->controlCount % static_cast<uint64_t>(std::max<int16_t>(h->micUpdatePeriod, 1)) == 0 ||
        h->saturationHold > 0)
        out = MicControl(h, in, outBoost);
    // Once every 1000 frames, ten seconds, noise can lower the level even though no main speaker
    // has been found; MicControl covers the case where one has.
    if (h->frameCount % 1000 == 0 && h->agcMode == ZanfoAgcModeAdaptiveAnalog &&
        h->noisyDataLeveldB > -38 && h->mainSpeakerFound == 0 && in >= 34) {
        out = in - 8;
        APM_LOG(kSrc, ":capture noise was limited, outMicLevel --, %d, %d, %0.2f\n", out,
                h->mainSpeakerFound, static_cast<double>(h->noisyDataLeveldB));
        h->noiseLimitCount += h->noiseLimitCount < INT16_MAX ? 1 : 0;
    }
    // During the start-up hold a raise needs a main speaker, while a reduction passes. This comes
    // before ApplyHistory so that the history can still set its own level.
    if (h->agcMode != ZanfoAgcModeAdaptiveAnalog ||
        (h->mainSpeakerFound == 0 && out > in && h->holdFrames > 0))
        out = in;
    if (h->agcMode == ZanfoAgcModeAdaptiveAnalog) {
        if (h->historyApplied == 0 && !ApplyHistory(h, in, out, outBoost)) return -1;
        // Checked after the history, so music freezes both levels at the caller's values even on
        // the frame that applies it; the history's digital gain remains in force.
        if (h->musicStrategy != 0) {
            out = in;
            outBoost = inBoost;
        }
    } else {
        outBoost = inBoost;
    }
    if (h->holdFrames > 0) h->holdFrames -= 1;
    // If no render frame arrived since the last check, playback has stopped. Without clearing
    // renderActive here, its last value would go on blocking noise tracking and mic raises,
    // because the render call that updates it no longer comes.
    if (h->controlCount % 8 == 0 && h->renderFrames != 0) {
        if (h->renderFrames == h->renderFramesSeen) {
            h->renderActive = 0;
            h->renderLeveldB = -50.0f;
            h->renderFrames = h->renderFramesSeen = 0;
            APM_LOG(kSrc,
                    ":Zanfo_Agc_ProcessCaptureAudio, there is no render audio delivered into "
                    "apm.\n");
        } else {
            h->renderFramesSeen = h->renderFrames;
        }
    }
    if (h->agcMode == ZanfoAgcModeAdaptiveAnalog) {
        ZanfoAgcConfig& cur = h->currentConfig;
        // The first values are taken whole at count 20, once the early search has had time to
        // settle, then smoothed: 100 followed by 120 gives 104. Boost moves in steps and is stored
        // as it is. The results go to currentConfig, not to the givenConfig that ApplyHistory
        // reads.
        if (h->controlCount == 20) {
            cur.historyBoostLevel = static_cast<int16_t>(outBoost);
            cur.historyMicLevel = static_cast<int16_t>(out);
            cur.historyDigitalGain = h->compressionGaindB;
        } else if (h->controlCount >= 21) {
            cur.historyBoostLevel = static_cast<int16_t>(outBoost);
            cur.historyMicLevel = static_cast<int16_t>(0.8f * cur.historyMicLevel + 0.2f * out);
            cur.historyDigitalGain =
                static_cast<int16_t>(0.8f * cur.historyDigitalGain + 0.2f * h->compressionGaindB);
        }
    }
    *outMicLevel = static_cast<int16_t>(out);
    *outMicBoostLevel = static_cast<int16_t>(outBoost);
    h->voicedRatio = 0.0f;
    return 0;
}

// Feeds the same far-end frame to the detector of every channel, then updates the level that
// decides renderActive. Raising renderFrames is what tells the capture side that playback is still
// running.
int32_t Zanfo_Agc_ProcessRenderAudio(ZanfoAgcHandle h, const int16_t* renderPcm, int32_t n) {
    using namespace zanfo_agc_process_detail;
    if (h == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_ProcessRenderAudio::zanfo agc handle is null.\n");
        return -1;
    }
    if (h->initFlag != 1) {
        APM_LOG(kSrc, ":Zanfo_Agc_ProcessRenderAudio::zanfo agc handle did not inited.\n");
        return -1;
    }
    if (n != h->subFrameSize || renderPcm == nullptr) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_ProcessRenderAudio::wrong input sub frame size(%d), it should be "
                "%d.\n",
                n, h->subFrameSize);
        return -1;
    }
    for (int c = 0; c < h->numChannels; ++c) Agc_AddFarendToDigital(&h->digital[c], renderPcm, n);
    const float r = envelopeagvdb_proc(&h->renderEnv, renderPcm, n);
    h->renderLeveldB = std::max(-90.0f, 0.8f * h->renderLeveldB + 0.2f * r);
    // Smoothing delays the switch: from -50 dB with frames at -10 dB, the level reaches -16.7
    // after eight frames and passes -16 on the ninth.
    h->renderActive = h->renderLeveldB > -16 ? 1 : 0;
    h->renderFrames += 1;
    return 0;
}

}  // namespace zanfo_apm
