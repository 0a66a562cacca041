// The gain control's life cycle: create, init, configuration and status.
#include "engine/audio/processing/agc/ZanfoAgc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {
namespace zanfo_agc_config_detail {

// The life cycle of a gain control handle: allocation, setup for a stream format, gain
// configuration, status readout, and two helpers that check a frame and pick its lowest band.
// Create gives a zeroed state, Init must succeed before either configuration call is accepted, and
// it wipes the gain tables, so a configuration has to be applied again after each Init. Both
// configuration functions turn target, gain and limiter into one table per channel and store
// results only once the tables for all channels exist. GetStatus reads that same state and takes
// the output scaling back out of the levels it reports.
constexpr const char* kSrc = "zanfo_agc";

// Upper limit in dB for the configured compression gain. Mode 0 falls to the default of 35, so the
// adaptive modes are the tighter ones: a request for 32 dB stays 32 in mode 0 but becomes 22 in
// the medium mode.
int16_t MaxCompGain(uint16_t mode) {
    switch (mode) {
        case ZanfoAgcGainAdaptiveLow:
            return 15;
        case ZanfoAgcGainAdaptiveMedium:
            return 22;
        case ZanfoAgcGainAdaptiveHigh:
        case ZanfoAgcModeMainSpeaker:
        case ZanfoAgcModeMainSpeakerAggressive:
            return 30;
        default:
            return 35;
    }
}

// Reads numChannels and sampleRate from the state, so Init calls it only after storing both. The
// DC remover gets the real stream rate, while the envelopes and the noise meter are given 16000
// whatever the stream rate is.
void SetUpModules(ZanfoAgcState* h) {
    h->rmdc.channel = h->numChannels;
    h->rmdc.samplerate = static_cast<int32_t>(h->sampleRate);
    rmdc_reset(&h->rmdc);
    rmdc_cfg(&h->rmdc);
    for (Envelope* e : {&h->captureEnv, &h->outputEnv, &h->renderEnv}) {
        e->channel = h->numChannels;
        e->samplerate = 16000;
        // The render envelope gets the shorter release, 10000 against 15000 for the capture and
        // output envelopes.
        e->releasems = e == &h->renderEnv ? 10000.0f : 15000.0f;
        envelope_reset(e);
        envelope_cfg(e);
    }
    h->noise.channel = h->numChannels;
    h->noise.samplerate = 16000;
    h->noise.noiseupthreshold = 100;
    GetNoiseLevel_reset(&h->noise);
    GetNoiseLevel_cfg(&h->noise);
    pitch_analysis_init(&h->pitch);
}

}  // namespace zanfo_agc_config_detail

using namespace zanfo_agc_config_detail;

// The state is zeroed because Init reads the adaptive mode, boost fields and both configuration
// records before it has written any of them. The classifier is a separate allocation so that Init
// can clear the whole state and put only this pointer back.
ZanfoAgcHandle Zanfo_Agc_Create() {
    auto* h = static_cast<ZanfoAgcState*>(std::calloc(1, sizeof(ZanfoAgcState)));
    auto* cls = static_cast<TonalityState*>(std::calloc(1, sizeof(TonalityState)));
    if (h == nullptr || cls == nullptr || tonality_init(cls, 16000, 1) != 0) {
        // Either pointer may be null here, which free accepts, so one exit serves every failure.
        std::free(h);
        std::free(cls);
        APM_LOG(kSrc, ":Zanfo_Agc_Create::failed to create zanfo agc.\n");
        return nullptr;
    }
    h->classifier = cls;
    h->initFlag = 0;
    return h;
}

// The classifier's own resources go first, then its record, then the state that holds the pointer
// to it. The log line is written for a null handle too.
void Zanfo_Agc_Destory(ZanfoAgcHandle h) {
    if (h != nullptr) {
        tonality_free(h->classifier);
        std::free(h->classifier);
        std::free(h);
    }
    APM_LOG(kSrc, ":Zanfo_Agc_Destory.\n");
}

// Every check and the compressor setup come before the first write to the state, so a refused call
// leaves a running handle as it was. Calling it again on a live handle is allowed: the classifier
// pointer and the boost fields are carried over the clearing.
int32_t Zanfo_Agc_Init(ZanfoAgcHandle h, int32_t sampleRate, int32_t numChannels,
                       int32_t minMicLevel, int32_t maxMicLevel, int32_t agcMode) {
    if (h == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_Init::zanfo agc handle is null.\n");
        return -1;
    }
    // Each band's subframe is 10 ms long: 80 samples at 8 kHz, otherwise 160, since 32 and 48 kHz
    // arrive as two or three bands of 16 kHz each. 48000 / 3 = 16000 samples a second, and 160 of
    // them last 10 ms.
    int16_t bands = 0;
    int16_t sub = 160;
    switch (sampleRate) {
        case 8000:
            bands = 1, sub = 80;
            break;
        case 16000:
            bands = 1;
            break;
        case 32000:
            bands = 2;
            break;
        case 48000:
            bands = 3;
            break;
        default:
            APM_LOG(kSrc, ":Zanfo_Agc_Init::input samplerate is not support.\n");
            return -2;
    }
    if (numChannels != 1 && numChannels != 2) {
        APM_LOG(kSrc, ":Zanfo_Agc_Init::input channel number is not support.\n");
        return -2;
    }
    if (agcMode != ZanfoAgcModeAdaptiveAnalog && agcMode != ZanfoAgcModeAdaptiveDigital) {
        APM_LOG(kSrc, ":Zanfo_Agc_Init::agcMode = %d is not support.\n", agcMode);
        return -3;
    }
    // The compressors are set up in locals because this step can fail; the state is cleared only
    // after it has succeeded.
    DigitalAgc digital[2];
    if (Agc_InitDigital(&digital[0]) != 0 ||
        (numChannels == 2 && Agc_InitDigital(&digital[1]) != 0)) {
        APM_LOG(kSrc, ":Zanfo_Agc_Init::failed to init zanfo agc core.\n");
        return -4;
    }
    // Everything but the classifier, the adaptive mode and the boost fields starts afresh.
    TonalityState* const classifier = h->classifier;
    // These values must be read out before the memset below, which clears their fields.
    const int16_t mode = h->gainAdaptiveMode;
    const int16_t minBoost = h->minBoostLevel, maxBoost = h->maxBoostLevel;
    const int16_t boostStep = h->boostLevelStep, boostAvail = h->boostIsAvailable;
    const ZanfoAgcConfig given = h->givenConfig, current = h->currentConfig;
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
    h->classifier = classifier;
    h->gainAdaptiveMode = mode;
    h->minBoostLevel = minBoost, h->maxBoostLevel = maxBoost;
    h->boostLevelStep = boostStep, h->boostIsAvailable = boostAvail;

    h->sampleRate = static_cast<uint32_t>(sampleRate);
    h->numChannels = static_cast<int16_t>(numChannels);
    h->numBands = bands;
    h->subFrameSize = sub;
    h->agcMode = static_cast<int16_t>(agcMode);
    h->minMicLevel = static_cast<int16_t>(minMicLevel);
    h->maxMicLevel = static_cast<int16_t>(maxMicLevel);
    h->givenConfig = given;
    h->currentConfig = current;
    // Both records restart from the same defaults but keep their own boost settings. A history
    // value of -1 counts as none.
    for (ZanfoAgcConfig* c : {&h->givenConfig, &h->currentConfig}) {
        c->targetLevelDbfs = 9;
        c->compressionGaindB = 9;
        c->limiterEnable = 1;
        c->gainAdaptiveMode = static_cast<uint16_t>(mode);
        c->historyBoostLevel = c->historyMicLevel = c->historyDigitalGain = -1;
    }
    h->digital[0] = digital[0];
    h->digital[1] = digital[1];

    h->compressionGaindB = 9;
    h->targetLevelDbfs = 9;
    h->limiterEnable = 1;
    // The working mode starts at off and changes with the next Set_Config; the mode held before
    // this call lives on in the two configuration records only.
    h->gainAdaptiveMode = 0;
    // -50 dB is the reset mark that AtReset tests for, and GetStatus reports the same value while
    // it withholds levels.
    for (float* l :
         {&h->rawDataLeveldB, &h->mainSpeakerLeveldB, &h->procdDataLeveldB, &h->rawFrameLeveldB,
          &h->outFrameLeveldB, &h->noisyDataLeveldB, &h->babbleSampledB, &h->babbleLeveldB,
          &h->outNoiseLeveldB, &h->inputSpeechLeveldB, &h->renderLeveldB})
        *l = -50.0f;
    h->mainSpeakerMaxGaindB = 30.0f;
    h->curMicLevel = 225;
    h->micLevelStep = 16;
    h->micUpdatePeriod = 4;
    h->fastStepsLeft = 4;
    h->voicedMsTrigger = 330;
    h->windowMsLimit = 3960;
    h->voicedRatioThreshold = 0.3f;
    h->noiseMsTrigger = 450;
    h->noiseRatioThreshold = 0.2f;
    h->speechMsTrigger = 450;
    h->frameCount = 1;
    h->controlCount = 1;
    h->tarCompGaindB = h->compressionGaindB;
    h->maxCompGain = 35;
    h->alph = 1.0f;
    // While this is non-zero and no main speaker has been found, GetStatus reports all levels as
    // -50.
    h->holdFrames = 300;
    h->nsActive = 1;
    h->targetAmplitude = 29000.0f;
    SetUpModules(h);
    // Set last, after every module is ready; the configuration and frame functions refuse a handle
    // without it.
    h->initFlag = 1;
    return 0;
}

// Validates the record, derives the effective mode, target, gain and output scaling, builds the
// tables, then commits. The derived values can differ from the request, so the caller's record and
// the effective one are stored separately.
int32_t Zanfo_Agc_Set_Config(ZanfoAgcHandle h, ZanfoAgcConfig cfg) {
    if (h == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::zanfo agc handle is null.\n");
        return -1;
    }
    if (h->initFlag != 1) {
        APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::zanfo agc handle did not inited.\n");
        return -1;
    }
    if (cfg.limiterEnable >= 2) {
        APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::faile to set zanfo agc limiterEnable.\n");
        return -1;
    }
    if (cfg.targetLevelDbfs >= 32) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_Set_Config::faile to set zanfo agc targetLevelDbfs, the ranger is "
                "[0, 30].\n");
        return -1;
    }
    if (cfg.compressionGaindB < 0) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_Set_Config::wrong agcConfig compressionGaindB, it must be > 0.\n");
        return -1;
    }
    // An unknown mode is not a refusal: it is replaced by off, and the rest of the record still
    // applies.
    uint16_t mode = cfg.gainAdaptiveMode;
    if (mode > 5) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_Set_Config::set zanfo agc Gain Adapitve Mode error, we set default "
                "ZanfoAgcGainAdaptiveOff.\n");
        mode = ZanfoAgcGainAdaptiveOff;
    }
    // Work on copies: the state changes only once the gain tables are built.
    int16_t limiterOnly = 0, fixedGainOnly = 0;
    // Both special cases need mode 0. With the limiter on, 0 dB gives a pure limiter; 1 dB or more
    // gives a fixed gain with or without the limiter. Mode 0 with 0 dB and no limiter sets neither
    // flag and takes the scaled path below.
    if (cfg.limiterEnable != 0 && cfg.compressionGaindB == 0 && mode == 0) {
        limiterOnly = 1;
        APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::use zanfo agc as a limiter only.\n");
    } else if (cfg.compressionGaindB >= 1 && mode == 0) {
        fixedGainOnly = 1;
        APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::use zanfo agc as a fixed digital gainer only.\n");
    }
    const int16_t maxCompGain = MaxCompGain(mode);
    int32_t gain = std::min<int32_t>(cfg.compressionGaindB, maxCompGain);
    if (mode == ZanfoAgcModeMainSpeakerAggressive)
        APM_LOG(kSrc,
                "Zanfo_Agc_Set_Config::enable ZanfoAgcModeMainSpeakerAggressive mode, we will "
                "activate detection module to find the best digital gain quickly.\n");
    float alph = 1.0f, offset = 0.0f;
    int16_t target = static_cast<int16_t>(cfg.targetLevelDbfs);
    // Here the compressor works towards 1 dB below full scale, and the requested target is reached
    // by scaling with alph; offset is that same attenuation in dB. A target of 9 gives amp 11626,
    // alph 11626 / 29203 = 0.398 and offset 8.
    if (limiterOnly == 0 && fixedGainOnly == 0) {
        target = 1;
        const int32_t amp =
            static_cast<int32_t>(std::pow(10.0, (90.30873 - cfg.targetLevelDbfs) / 20.0));
        offset = static_cast<float>(cfg.targetLevelDbfs) - 1.0f;
        // 29203 is the amplitude at 1 dB below full scale. Targets 0 and 1 are not below it, so
        // they get no scaling, and the offset of -1 computed for target 0 is reset to 0.
        if (amp < 29203) {
            alph = static_cast<float>(amp) / 29203.0f;
        } else {
            alph = 1.0f;
            offset = 0.0f;
        }
    }
    // The target is added after the cap, so the result may exceed maxCompGain. A request of 20 dB
    // in the high mode ends as 21, because the target there is 1; a fixed gain of 9 with target 3
    // ends as 12.
    if (h->agcMode == ZanfoAgcModeAdaptiveDigital) gain += target;
    APM_LOG(kSrc,
            ":set zanfo agc status, adaptive mode: %d, compGaindB = %d, tarCompGaindB = %d, "
            "maxCompGain = %d, boostIsAvailable = %d, minBoostLevel = %d, maxBoostLevel = %d, "
            "boostLevelStep = %d, alph = %0.2f, offset = %0.2f, %p\n",
            mode, gain, gain, maxCompGain, h->boostIsAvailable, h->minBoostLevel, h->maxBoostLevel,
            h->boostLevelStep, static_cast<double>(alph), static_cast<double>(offset),
            static_cast<void*>(h));
    int32_t tables[2][32];
    // All channels are computed before any is copied, so a failure on the second channel cannot
    // leave the two with different tables.
    for (int c = 0; c < h->numChannels; ++c) {
        if (Agc_CalculateGainTable(tables[c], static_cast<int16_t>(gain), target,
                                   static_cast<uint8_t>(cfg.limiterEnable),
                                   static_cast<int16_t>(gain)) != 0) {
            APM_LOG(kSrc, ":Zanfo_Agc_Set_Config::failed to Calculate Gain Table.\n");
            return -2;
        }
    }
    for (int c = 0; c < h->numChannels; ++c)
        std::memcpy(h->digital[c].gaintable, tables[c], sizeof(tables[c]));

    // givenConfig keeps the request untouched, even a mode above 5. currentConfig, filled below,
    // has target, gain and mode replaced by the effective values.
    h->givenConfig = cfg;
    h->limiterEnable = static_cast<int16_t>(cfg.limiterEnable);
    h->gainAdaptiveMode = static_cast<int16_t>(mode);
    h->limiterOnly = limiterOnly;
    h->fixedGainOnly = fixedGainOnly;
    h->maxCompGain = maxCompGain;
    h->mainSpeakerMaxGaindB = maxCompGain;
    h->voicedRatioThreshold = 0.3f;
    h->voicedMsTrigger = 330;
    h->windowMsLimit = 3960;
    h->targetLevelDbfs = target;
    h->alph = alph;
    h->offset = offset;
    h->compressionGaindB = static_cast<int16_t>(gain);
    h->tarCompGaindB = h->compressionGaindB;
    h->analogTarget = h->compressionGaindB;
    // This tests the flag from before the call, since the new one is stored a few lines further
    // down; the order matters.
    if (h->boostIsAvailable == 0) h->boostAdjustCounter = 0;
    h->minBoostLevel = cfg.minBoostLevel;
    h->maxBoostLevel = cfg.maxBoostLevel;
    h->boostLevelStep = cfg.boostLevelStep;
    h->boostIsAvailable = static_cast<int16_t>(cfg.boostIsAvailable);
    h->currentConfig = cfg;
    h->currentConfig.targetLevelDbfs = static_cast<uint16_t>(target);
    h->currentConfig.compressionGaindB = h->compressionGaindB;
    h->currentConfig.gainAdaptiveMode = mode;
    h->historyApplied = 0;
    h->reinitRequest = 0;
    // Full scale lowered by the effective target: about 29200 for the target of 1 in the adaptive
    // modes, about 11600 for a fixed gain with target 9.
    h->targetAmplitude = static_cast<float>(std::pow(10.0, 4.51545 - target / 20.0));
    return 0;
}

// A lighter change than Set_Config: it rebuilds the tables and stores limiter, target and gain.
// The mode, alph, offset, maxCompGain and both configuration records stay as they were, and the
// record's mode and boost fields are ignored.
int32_t Zanfo_Agc_Update_Config(ZanfoAgcHandle h, ZanfoAgcConfig cfg) {
    if (h == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_Update_Config::zanfo agc handle is null.\n");
        return -1;
    }
    if (h->initFlag != 1) {
        APM_LOG(kSrc, ":Zanfo_Agc_Update_Config::zanfo agc handle did not inited.\n");
        return -1;
    }
    if (cfg.limiterEnable >= 2) {
        APM_LOG(kSrc, ":Zanfo_Agc_Update_Config::faile to set zanfo agc limiterEnable.\n");
        return -1;
    }
    if (cfg.targetLevelDbfs >= 32) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_Update_Config::faile to set zanfo agc targetLevelDbfs, the ranger is "
                "[0, 30].\n");
        return -1;
    }
    if (cfg.compressionGaindB < 0) {
        APM_LOG(kSrc,
                ":Zanfo_Agc_Update_Config::wrong agcConfig compressionGaindB, it must be > 0.\n");
        return -1;
    }
    const int16_t target = static_cast<int16_t>(cfg.targetLevelDbfs);
    // The cap includes the target here, and the target is not added to the gain: with maxCompGain
    // 30 and target 9, a request of 45 becomes 39 and a request of 20 stays 20.
    const int16_t gain =
        static_cast<int16_t>(std::min<int32_t>(h->maxCompGain + target, cfg.compressionGaindB));
    int32_t tables[2][32];
    for (int c = 0; c < h->numChannels; ++c) {
        if (Agc_CalculateGainTable(tables[c], gain, target, static_cast<uint8_t>(cfg.limiterEnable),
                                   gain) != 0) {
            APM_LOG(kSrc, ":Zanfo_Agc_Update_Config::failed to Calculate Gain Table.\n");
            return -2;
        }
    }
    for (int c = 0; c < h->numChannels; ++c)
        std::memcpy(h->digital[c].gaintable, tables[c], sizeof(tables[c]));
    h->limiterEnable = static_cast<int16_t>(cfg.limiterEnable);
    h->targetLevelDbfs = target;
    h->compressionGaindB = gain;
    h->analogTarget = gain;
    return 0;
}

// Does not test initFlag, and writes nothing to the status record when it refuses.
int32_t Zanfo_Agc_GetStatus(ZanfoAgcHandle h, ZanfoAgcStatus* s) {
    if (h == nullptr || s == nullptr) {
        APM_LOG(kSrc, ":Zanfo_Agc_GetStatus::zanfo agc handle is null.\n");
        return -1;
    }
    s->curMicLevel = h->curMicLevel;
    s->targetLevelDbfs = h->targetLevelDbfs;
    // Removes the attenuation that alph stands for, giving the net gain. An effective gain of 21
    // with offset 8 reports 13; a gain of 6 would give -2 and reports 0.
    s->comGain = static_cast<int16_t>(std::max(0.0f, h->compressionGaindB - h->offset));
    const bool levels = h->holdFrames == 0 || h->mainSpeakerFound == 1;
    // Applied after the offset has been subtracted, so a withheld level reads exactly -50 rather
    // than -50 minus the offset.
    const auto lv = [&](float v) { return levels ? v : -50.0f; };
    s->renderLeveldB = lv(h->renderLeveldB);
    s->rawDataLeveldB = lv(h->rawDataLeveldB);
    s->procdDataLeveldB = lv(h->procdDataLeveldB - h->offset);
    s->rawFrameLeveldB = lv(h->rawFrameLeveldB);
    s->outFrameLeveldB = lv(h->outFrameLeveldB - h->offset);
    s->noisyDataLeveldB = lv(h->noisyDataLeveldB);
    s->outNoiseLeveldB = lv(h->outNoiseLeveldB - h->offset);
    s->babbleLeveldB = lv(h->babbleLeveldB - h->offset);
    s->mainSpeakerMaxGaindB = h->mainSpeakerMaxGaindB;
    s->speechReliable = h->speechReliable;
    s->babbleLevelClass = h->babbleLevelClass;
    s->saturationCount = h->saturationCount;
    s->musicStrategy = h->musicStrategy;
    s->boostIsAvailable = h->boostIsAvailable;
    s->inMicBoostLevel = static_cast<int16_t>(h->inMicBoostLevel);
    s->minBoostLevel = h->minBoostLevel;
    s->maxBoostLevel = h->maxBoostLevel;
    s->boostLevelStep = h->boostLevelStep;
    s->boostAdjustCounter = h->boostAdjustCounter;
    // Early on, history comes from the request; from a controlCount of 21 it comes from the
    // working record. Init starts the count at 1.
    const ZanfoAgcConfig& hist = h->controlCount < 21 ? h->givenConfig : h->currentConfig;
    s->historyBoostLevel = hist.historyBoostLevel;
    s->historyMicLevel = hist.historyMicLevel;
    s->historyDigitalGain = hist.historyDigitalGain;
    s->olp = h->olp;
    return 0;
}

namespace agc_detail {

// Expects a frame that passed FrameOk. In stereo, scratch must hold twice the subframe size, 320
// samples at 160 per band. In mono, scratch is left alone and the result points into the caller's
// frame, so it lasts only as long as that frame.
const int16_t* Band0(const ZanfoAgcState* h, const int16_t* const* bands, int16_t* scratch,
                     int32_t* count) {
    const int32_t n = h->subFrameSize;
    if (h->numChannels == 2) {
        for (int32_t i = 0; i < n; ++i) {
            scratch[2 * i] = bands[0][i];
            // Channel 1 starts at position 3 even when fewer than three bands are in use.
            scratch[2 * i + 1] = bands[3][i];
        }
        *count = 2 * n;
        return scratch;
    }
    *count = n;
    return bands[0];
}

// The order of the checks matters: the handle comes before its fields, and the band count is
// matched to the state before it bounds the pointer loop.
bool FrameOk(const ZanfoAgcState* h, const int16_t* const* bands, int16_t numBands,
             int16_t subFrameSize, const char* fn, const char* nullWord) {
    if (h == nullptr) {
        APM_LOG(kSrc, ":%s::zanfo %s handle is null.\n", fn, nullWord);
        return false;
    }
    if (h->initFlag != 1) {
        APM_LOG(kSrc, ":%s::zanfo agc handle did not inited.\n", fn);
        return false;
    }
    if (subFrameSize != h->subFrameSize) {
        APM_LOG(kSrc, ":%s::wrong input sub frame size(%d), it should be %d.\n", fn, subFrameSize,
                h->subFrameSize);
        return false;
    }
    if (numBands != h->numBands) {
        APM_LOG(kSrc, ":%s::wrong input bands number(%d), it should be %d.\n", fn, numBands,
                h->numBands);
        return false;
    }
    bool present = bands != nullptr;
    // Only positions in use are looked at: 16 kHz stereo reads 0 and 3, 48 kHz stereo reads 0 to
    // 5. A null array ends the loop before its first access.
    for (int c = 0; present && c < h->numChannels; ++c)
        for (int b = 0; b < numBands; ++b) present = present && bands[3 * c + b] != nullptr;
    if (!present) {
        APM_LOG(kSrc, ":%s::null frame.\n", fn);
        return false;
    }
    return true;
}

}  // namespace agc_detail
}  // namespace zanfo_apm
