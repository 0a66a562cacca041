#pragma once
// The gain control's handle: a float control layer over one digital compressor per channel. It
// learns the speech, noise and babble levels of the capture, moves the compression gain (adaptive
// modes 1-5), scales the output to the target, proposes microphone and boost levels in the analog
// mode, applies and learns a history, latches the music strategy and notices when far-end audio
// stops. Per capture frame: ProcessCaptureRawAudio, AnalyzeCaptureAudio, ProcessCaptureAudio.
// Frames are band pointers: channel 0 bands 0..2, then channel 1 bands 0..2 at positions 3..5.
// Refusals: the error code and one line on the voice-processing log; a refused configuration
// changes nothing. Millisecond counters are 32-bit and saturate. No allocation per frame.
// In the digital mode a limiter-only or fixed-gain configuration skips the pitch analysis: the
// audio and the levels it proposes do not depend on it; no voiced windows are then reported.
// Thread contract: a handle belongs to the thread that processes its audio.
#include <cstdint>
#include <memory>

#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/NoiseLevel.h"
#include "engine/audio/processing/agc/AgcDigital.h"
#include "engine/audio/processing/agc/PitchAnalysis.h"
#include "engine/audio/processing/classifier/Tonality.h"

namespace zanfo_apm {

constexpr int16_t ZanfoAgcModeAdaptiveAnalog = 1;
constexpr int16_t ZanfoAgcModeAdaptiveDigital = 2;

constexpr uint16_t ZanfoAgcGainAdaptiveOff = 0;
constexpr uint16_t ZanfoAgcGainAdaptiveLow = 1;
constexpr uint16_t ZanfoAgcGainAdaptiveMedium = 2;
constexpr uint16_t ZanfoAgcGainAdaptiveHigh = 3;
constexpr uint16_t ZanfoAgcModeMainSpeaker = 4;
constexpr uint16_t ZanfoAgcModeMainSpeakerAggressive = 5;

struct ZanfoAgcConfig {
    uint16_t targetLevelDbfs;   // dB below full scale, 0..31
    int16_t compressionGaindB;  // >= 0
    uint16_t limiterEnable;     // 0 or 1
    uint16_t gainAdaptiveMode;  // 0..5; larger values act as 0
    int16_t minBoostLevel;
    int16_t maxBoostLevel;
    int16_t boostLevelStep;
    uint16_t boostIsAvailable;
    int16_t historyBoostLevel;
    int16_t historyMicLevel;     // <= 0: none
    int16_t historyDigitalGain;  // <= 0: none
};

struct ZanfoAgcStatus {
    int16_t curMicLevel;
    int16_t targetLevelDbfs;
    int16_t comGain;
    float renderLeveldB;
    float rawDataLeveldB;
    float procdDataLeveldB;
    float rawFrameLeveldB;
    float outFrameLeveldB;
    float noisyDataLeveldB;
    float outNoiseLeveldB;
    float babbleLeveldB;
    float mainSpeakerMaxGaindB;
    int16_t speechReliable;
    int16_t babbleLevelClass;
    uint32_t saturationCount;
    int16_t musicStrategy;
    int16_t boostIsAvailable;
    int16_t inMicBoostLevel;
    int16_t minBoostLevel;
    int16_t maxBoostLevel;
    int16_t boostLevelStep;
    int32_t boostAdjustCounter;
    int16_t historyBoostLevel;
    int16_t historyMicLevel;
    int16_t historyDigitalGain;
    float olp;
};

constexpr int kAgcSubFrame = 160;
constexpr int kAgcBabbleSamples = 15;

struct ZanfoAgcState {
    // Format.
    uint32_t sampleRate;
    int16_t numChannels, numBands, subFrameSize, initFlag, rawDcRemoval, agcMode;
    // Working gain parameters.
    int16_t compressionGaindB, targetLevelDbfs, limiterEnable, gainAdaptiveMode, analogTarget;
    int16_t minMicLevel, maxMicLevel;
    // Scratch.
    int16_t mono[kAgcSubFrame];
    int16_t rawDc[2 * kAgcSubFrame];
    int16_t rawMix[2 * kAgcSubFrame];
    int16_t analysisMix[2 * kAgcSubFrame];
    int16_t captureMix[2 * kAgcSubFrame];
    float pitchMeasure;
    // Levels (dB).
    float rawDataLeveldB, mainSpeakerLeveldB, procdDataLeveldB, rawFrameLeveldB, outFrameLeveldB;
    float noisyDataLeveldB, babbleSampledB, babbleLeveldB, outNoiseLeveldB, inputSpeechLeveldB;
    float renderLeveldB, mainSpeakerMaxGaindB;
    // Microphone.
    int16_t curMicLevel;
    int32_t inMicBoostLevel;
    int16_t saturationFrames, saturationHold;
    uint32_t saturationCount;
    int16_t noiseLimitCount;
    int64_t renderFramesSeen, renderFrames;
    int16_t micLevelStep, micUpdatePeriod, fastStepsLeft;
    int32_t micFloorPeriods, micCeilingPeriods;
    int16_t floorAfterSaturation;
    // Voiced-ratio window (ms counters saturate at INT32_MAX).
    int32_t voicedMs, frameMs, voicedMsTrigger;
    float voicedRatio;
    int16_t speechReliable;
    int32_t windowMsLimit;
    float voicedRatioThreshold;
    // Babble estimation.
    int16_t babbleLevelClass;
    float noiseRatioHistory[4];  // newest first
    int32_t noiseMs, noiseMsTrigger, noiseFrameMs;
    int16_t babbleSampleCount;
    float babbleSamples[kAgcBabbleSamples];
    float noiseRatioThreshold;
    // Classifier window.
    float speechProbRatio;
    int32_t speechMs, speechMsTrigger, speechFrameMs;
    // Counters.
    uint64_t frameCount, controlCount;
    // Gain control.
    int16_t tarCompGaindB, maxCompGain;
    float alph, offset;
    // Flags.
    int16_t limiterOnly, fixedGainOnly, reinitRequest, mainSpeakerFound, historyApplied;
    int16_t renderActive, holdFrames, nsActive, musicFrames, musicStrategy;
    // Boost.
    int16_t minBoostLevel, maxBoostLevel, boostLevelStep, boostIsAvailable;
    int32_t boostAdjustCounter;
    // Sub-modules.
    RMDC rmdc;
    Noiselevel noise;
    Envelope captureEnv, outputEnv, renderEnv;
    PitchAnalysis pitch;
    TonalityState* classifier;  // kept across Init
    TonalityResult classifierResult;
    DigitalAgc digital[2];
    // Configuration copies.
    ZanfoAgcConfig currentConfig, givenConfig;
    // Overload statistics.
    float targetAmplitude;
    int64_t overloadFrames, voicedFrames;
    float olp;
};

using ZanfoAgcHandle = ZanfoAgcState*;

// A zero-filled state with its speech classifier set up; null (logged) on allocation failure.
ZanfoAgcHandle Zanfo_Agc_Create();
// Frees the state and its classifier; null is accepted.
void Zanfo_Agc_Destory(ZanfoAgcHandle handle);
// 0; -1 null handle, -2 rate or channels, -3 agcMode (1 or 2), -4 compressor init.
int32_t Zanfo_Agc_Init(ZanfoAgcHandle handle, int32_t sampleRate, int32_t numChannels,
                       int32_t minMicLevel, int32_t maxMicLevel, int32_t agcMode);
// 0; -1 null, not initialised or a value out of range; -2 gain table. A refusal changes nothing.
int32_t Zanfo_Agc_Set_Config(ZanfoAgcHandle handle, ZanfoAgcConfig config);
// Re-applies target, gain and limiter; the whole record is checked before anything changes.
int32_t Zanfo_Agc_Update_Config(ZanfoAgcHandle handle, ZanfoAgcConfig config);
// 0, or -1 for a null handle or status.
int32_t Zanfo_Agc_GetStatus(ZanfoAgcHandle handle, ZanfoAgcStatus* status);

int32_t Zanfo_Agc_ProcessCaptureRawAudio(ZanfoAgcHandle handle, const int16_t* const* rawBands,
                                         const int16_t* const* bands, int16_t numBands,
                                         int16_t subFrameSize, int32_t dcRemoval,
                                         int16_t* saturationOut);
int32_t Zanfo_Agc_AnalyzeCaptureAudio(ZanfoAgcHandle handle, const int16_t* const* bands,
                                      int16_t numBands, int16_t subFrameSize, int16_t nsActive);
int32_t Zanfo_Agc_ProcessCaptureAudio(ZanfoAgcHandle handle, const int16_t* const* inBands,
                                      int16_t* const* outBands, int16_t numBands,
                                      int16_t subFrameSize, int32_t inMicLevel,
                                      int16_t* outMicLevel, int32_t inMicBoostLevel,
                                      int16_t* outMicBoostLevel, int16_t reservedFlag,
                                      int16_t musicFlag);
int32_t Zanfo_Agc_ProcessRenderAudio(ZanfoAgcHandle handle, const int16_t* renderPcm, int32_t n);

struct ZanfoAgcDeleter {
    void operator()(ZanfoAgcState* h) const { Zanfo_Agc_Destory(h); }
};
using ZanfoAgcPtr = std::unique_ptr<ZanfoAgcState, ZanfoAgcDeleter>;

namespace agc_detail {
// Adds 10 ms to a window counter, saturating.
inline void AddTenMs(int32_t& ms) {
    ms = ms > INT32_MAX - 10 ? INT32_MAX : ms + 10;
}
// A level within `eps` of its reset value -50.
inline bool AtReset(float level, float eps) {
    return level > -50.0f - eps && level < -50.0f + eps;
}
// Band 0 of the frame: channel 0's band itself, or both channels' bands interleaved into
// `scratch`; `count` gets the number of samples.
const int16_t* Band0(const ZanfoAgcState* h, const int16_t* const* bands, int16_t* scratch,
                     int32_t* count);
// The checks shared by the frame functions: logs and returns false on a bad frame.
// `nullWord` is the handle's spelling in the function's null message ("agc" or "Agc").
bool FrameOk(const ZanfoAgcState* h, const int16_t* const* bands, int16_t numBands,
             int16_t subFrameSize, const char* fn, const char* nullWord);
}  // namespace agc_detail

}  // namespace zanfo_apm
