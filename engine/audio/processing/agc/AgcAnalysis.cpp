// The gain control's capture analysis: the speech level over voiced windows, the main speaker's
// largest gain, the babble level, and the compression gain that brings speech to -2 dBFS.
#include <cmath>
#include <cstdlib>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/agc/ZanfoAgc.h"

namespace zanfo_apm {
namespace zanfo_agc_analysis_detail {

constexpr const char* kSrc = "zanfo_agc";

// The smoothed raw and processed speech levels of a closed window.
void TrackSpeech(ZanfoAgcState* h, float l1, float l2) {
    if (agc_detail::AtReset(h->rawDataLeveldB, 0.001f)) {
        h->rawDataLeveldB = l1;
        h->procdDataLeveldB = l2;
    } else {
        h->rawDataLeveldB = 0.9f * h->rawDataLeveldB + 0.1f * l1;
        h->procdDataLeveldB = 0.9f * h->procdDataLeveldB + 0.1f * l2;
    }
}

// Closes a window once enough voiced time has gathered, so its length varies. voicedRatio then
// stays set until a later close or the timeout, which lets MainSpeakerGain and CompressionGain act
// on the frames in between.
void VoicedWindow(ZanfoAgcState* h, float l1, float l2) {
    if (h->voicedMs >= h->voicedMsTrigger) {
        // The small addend keeps the quotient defined at frameMs 0 and pulls it just below round
        // values: 500 voiced ms of 1000 give slightly under 0.5, hence reliability 3.
        const double r = h->voicedMs / (h->frameMs + 0.00001);
        h->voicedRatio = static_cast<float>(r);
        if (r > 0.7)
            h->speechReliable = 5;
        else if (r > 0.5)
            h->speechReliable = 4;
        else if (r > 0.3)
            h->speechReliable = 3;
        else if (r > 0.1)
            h->speechReliable = 2;
        else if (r > 0.0)
            h->speechReliable = 1;
        if (r > 0.45) {
            h->controlCount += 1;
            TrackSpeech(h, l1, l2);
        }
        if (r >= h->voicedRatioThreshold) {
            const float d = std::fabs(l1 - h->inputSpeechLeveldB);
            // The weight of the old level, smaller for larger jumps: from -30 dB to a window at
            // -20 dB, d is 10, a is 0.2 and the level moves to -22 dB.
            const float a = d >= 10 ? 0.2f : d >= 7 ? 0.35f : d >= 4 ? 0.5f : 0.8f;
            if (agc_detail::AtReset(h->inputSpeechLeveldB, 0.01f))
                h->inputSpeechLeveldB = l1;
            else
                h->inputSpeechLeveldB = a * h->inputSpeechLeveldB + (1.0f - a) * l1;
            // A NaN would stay in the recursive average for good, so the level restarts at -50 dB
            // and a reinitialisation is requested.
            if (std::isnan(l1) || std::isnan(h->inputSpeechLeveldB)) {
                h->inputSpeechLeveldB = -50.0f;
                h->reinitRequest = 1;
            }
        }
        h->voicedMs = 0;
        h->frameMs = 0;
    } else if (h->frameMs > h->windowMsLimit) {
        // Too little voice for too long: the zero ratio stops MainSpeakerGain, while the counters
        // are left running and the window stays open.
        h->speechReliable = 0;
        h->voicedRatio = 0.0f;
    }
}

// Reads speechReliable, so VoicedWindow must run first. Babble takes four noisy windows in a row,
// with the highest demand on the newest, hist[0].
void BabbleWindow(ZanfoAgcState* h, float l2) {
    float* hist = h->noiseRatioHistory;
    if (h->noiseMs >= h->noiseMsTrigger && h->speechReliable <= 2 && h->holdFrames == 0) {
        for (int i = 3; i > 0; --i) hist[i] = hist[i - 1];
        hist[0] = static_cast<float>(h->noiseMs / (h->noiseFrameMs + 0.00001));
        const bool aggressive = h->gainAdaptiveMode == ZanfoAgcModeMainSpeakerAggressive;
        const bool babble =
            aggressive ? (hist[3] > 0.8f && hist[2] > 0.85f && hist[1] > 0.85f && hist[0] > 0.9f)
                       : (hist[3] > 0.6f && hist[2] > 0.65f && hist[1] > 0.65f && hist[0] > 0.7f);
        if (babble) {
            h->babbleSampledB = 0.8f * h->babbleSampledB + 0.2f * l2;
            h->babbleSampleCount += 1;
            for (int i = 0; i < kAgcBabbleSamples - 1; ++i)
                h->babbleSamples[i] = h->babbleSamples[i + 1];
            h->babbleSamples[kAgcBabbleSamples - 1] = h->babbleSampledB;
        }
        // Only babble windows are counted, and they need not be consecutive. With an old level of
        // -40 dB and a mean of -30 dB the level becomes -38 dB, class 1.
        if (h->babbleSampleCount >= kAgcBabbleSamples) {
            float m = 0.0f;
            for (float v : h->babbleSamples) m += v;
            m /= kAgcBabbleSamples;
            h->babbleLeveldB = agc_detail::AtReset(h->babbleLeveldB, 0.01f)
                                   ? m
                                   : 0.8f * h->babbleLeveldB + 0.2f * m;
            const float b = h->babbleLeveldB;
            h->babbleLevelClass = b > -20 ? 4 : b > -26 ? 3 : b > -32 ? 2 : b > -40 ? 1 : 0;
            h->babbleSampleCount = 0;
        }
        h->noiseMs = 0;
        h->noiseFrameMs = 0;
    } else if (h->noiseFrameMs > 3960) {
        for (int i = 0; i < 4; ++i) hist[i] = 0.0f;
    }
}

// speechProbRatio is updated only in the aggressive mode, the one in which MainSpeakerGain reads
// it. TrackSpeech may already have run for VoicedWindow in the same frame.
void SpeechWindow(ZanfoAgcState* h, float l1, float l2) {
    if (h->gainAdaptiveMode != ZanfoAgcModeMainSpeakerAggressive) return;
    if (h->speechMs >= h->speechMsTrigger && h->holdFrames == 0) {
        h->speechProbRatio = static_cast<float>(h->speechMs / (h->speechFrameMs + 0.00001));
        if (h->speechProbRatio >= 0.85f) TrackSpeech(h, l1, l2);
        h->speechMs = 0;
        h->speechFrameMs = 0;
    } else if (h->speechFrameMs > 3960) {
        h->speechProbRatio = 0.0f;
    }
}

// Moves the gain cap g towards s, the gain that would lift the speech level to 0 dBFS: -24 dB
// gives 24. Raising the cap has further conditions on noise, confidence and the distance to the
// babble level; lowering it has none.
void MainSpeakerGain(ZanfoAgcState* h) {
    const int16_t mode = h->gainAdaptiveMode;
    if (!(h->voicedRatio >= h->voicedRatioThreshold && h->holdFrames == 0 &&
          h->voicedRatio >= 0.5f &&
          (mode == ZanfoAgcModeMainSpeaker || mode == ZanfoAgcModeMainSpeakerAggressive)))
        return;
    const float g = h->mainSpeakerMaxGaindB;
    const float s = std::fabs(h->inputSpeechLeveldB);
    const bool confident =
        mode == ZanfoAgcModeMainSpeaker ? h->voicedRatio > 0.6f : h->speechProbRatio > 0.85f;
    if (g > s) {
        // The weight of the old cap: from g 30 and s 20 the cap falls to 27, or straight to 22
        // when a confident frame first finds the main speaker.
        float a = 0.7f;
        if (confident && h->mainSpeakerFound == 0) {
            a = 0.2f;
            h->mainSpeakerFound = 1;
        }
        float g2 = a * g + (1.0f - a) * s;
        // The level follows g2 before the floor of 8 dB is applied, so it still tracks a loud
        // speaker when the cap stops there.
        h->mainSpeakerLeveldB = 0.8f * h->mainSpeakerLeveldB - 0.2f * g2;
        if (g2 < 8.0f) g2 = 8.0f;
        h->mainSpeakerMaxGaindB = g2;
        if (std::fabs(g - g2) > 1.0f)
            APM_LOG(kSrc, ":mainSpeakerMaxGaindB -- = %0.2f -> %0.2f\n", static_cast<double>(g),
                    static_cast<double>(g2));
        return;
    }
    const float thr = h->noiseRatioThreshold;
    const bool quiet = h->noiseRatioHistory[1] < thr && h->noiseRatioHistory[0] < thr;
    if (!((quiet || confident) && h->outFrameLeveldB - h->babbleLeveldB > 16.0f)) return;
    float a;
    if (h->mainSpeakerFound == 0) {
        a = 0.2f;
        h->mainSpeakerFound = 1;
    } else if (h->noiseLimitCount < 3) {
        a = h->babbleLeveldB < -41.0f ? 0.7f : 0.8f;
    } else {
        h->noiseLimitCount = 0;
        a = 0.6f;
    }
    float g2 = a * g + (1.0f - a) * s;
    h->mainSpeakerLeveldB = 0.8f * h->mainSpeakerLeveldB - 0.2f * g2;
    if (g2 > h->maxCompGain) g2 = h->maxCompGain;
    h->mainSpeakerMaxGaindB = g2;
    if (std::fabs(g - g2) > 1.0f)
        APM_LOG(kSrc, ":mainSpeakerMaxGaindB update++ = %0.2f -> %0.2f\n", static_cast<double>(g),
                static_cast<double>(g2));
}

bool ApplyGain(ZanfoAgcState* h, int32_t gain) {
    h->currentConfig.compressionGaindB = static_cast<int16_t>(gain);
    if (Zanfo_Agc_Update_Config(h, h->currentConfig) == 0) return true;
    APM_LOG(kSrc, ":Zanfo_Agc_AnalyzeCaptureAudio::zanfo agc set config failed.\n");
    return false;
}

bool CompressionGain(ZanfoAgcState* h) {
    if (!(h->voicedRatio >= h->voicedRatioThreshold && h->holdFrames == 0)) return true;
    // Halving, truncating and doubling gives an even number of dB: a level of -21.5 dB lies 19.5
    // from -2 dBFS and yields 18. The cap on the next line may make it odd.
    int32_t t = 2 * static_cast<int32_t>(std::fabs(h->inputSpeechLeveldB + 2.0f) * 0.5f);
    t = static_cast<int32_t>(std::fmin(static_cast<float>(t), h->mainSpeakerMaxGaindB));
    h->tarCompGaindB = static_cast<int16_t>(t > h->targetLevelDbfs ? t : h->targetLevelDbfs + 1);
    if (h->tarCompGaindB >= 22 && h->noisyDataLeveldB < -41 && h->outNoiseLeveldB < -41 &&
        h->mainSpeakerFound == 1) {
        h->micLevelStep = 16;
        h->micUpdatePeriod = 4;
        h->fastStepsLeft = 4;
    }
    const int32_t d = std::abs(h->tarCompGaindB - h->compressionGaindB);
    // About a third of the distance, and 1 dB when close: 10 dB apart gives 3, 5 gives 2, 4 gives
    // 1, so a step does not pass the target.
    int32_t step = d < 5 ? 1 : static_cast<int32_t>(std::roundf(static_cast<float>(d) / 3.0f));
    if (h->musicStrategy != 0) step = 0;
    if (h->limiterOnly != 0 || h->fixedGainOnly != 0) return true;
    // Raising waits for low output noise, a strong enough output and an inactive render side;
    // lowering skips these tests, so the gain can always back off faster than it grows in noise.
    if (h->compressionGaindB < h->tarCompGaindB && h->outNoiseLeveldB < -41 &&
        h->outFrameLeveldB > -35 && h->renderActive == 0) {
        const bool mainSpeakerMode = h->gainAdaptiveMode == ZanfoAgcModeMainSpeaker ||
                                     h->gainAdaptiveMode == ZanfoAgcModeMainSpeakerAggressive;
        if (mainSpeakerMode && h->mainSpeakerFound == 0) step = 0;
        return ApplyGain(h, h->compressionGaindB + step);
    }
    if (h->compressionGaindB > h->tarCompGaindB) return ApplyGain(h, h->compressionGaindB - step);
    return true;
}

// Acts when frameCount is a multiple of 800. The cut is 2 dB down to a gain of 7, and lower gains
// go to 4: 12 becomes 10, 6 becomes 4.
bool NoiseLimits(ZanfoAgcState* h) {
    if (h->frameCount % 800 != 0 || h->limiterOnly != 0 || h->fixedGainOnly != 0) return true;
    const auto cut = [](int32_t g) { return g >= 7 ? g - 2 : 4; };
    if (h->outNoiseLeveldB > -38) {
        const int32_t g = cut(h->compressionGaindB);
        APM_LOG(kSrc, ":output noise level was limited, compressionGaindB --, %d, %0.2f\n", g,
                static_cast<double>(h->outNoiseLeveldB));
        if (!ApplyGain(h, g)) return false;
    }
    if (h->babbleLeveldB > -28 && h->mainSpeakerFound == 0) {
        const int32_t g = cut(h->compressionGaindB);
        APM_LOG(kSrc, ":output babble noise level was limited, compressionGaindB --, %d, %0.2f\n",
                g, static_cast<double>(h->outNoiseLeveldB));
        if (!ApplyGain(h, g)) return false;
    }
    return true;
}

}  // namespace zanfo_agc_analysis_detail

int32_t Zanfo_Agc_AnalyzeCaptureAudio(ZanfoAgcHandle h, const int16_t* const* bands,
                                      int16_t numBands, int16_t subFrameSize, int16_t nsActive) {
    using namespace zanfo_agc_analysis_detail;
    if (!agc_detail::FrameOk(h, bands, numBands, subFrameSize, "Zanfo_Agc_AnalyzeCaptureAudio",
                             "agc"))
        return -1;
    if (nsActive != h->nsActive) {
        // While the hold lasts, VoicedWindow and NoiseLimits still work, but no babble or speech
        // window closes and the other two gain steps return early.
        h->holdFrames = 200;
        h->nsActive = nsActive;
    }
    int32_t n = 0;
    const int16_t* mix = agc_detail::Band0(h, bands, h->analysisMix, &n);
    envelopeagvdb_proc(&h->captureEnv, mix, n);
    const float l1 = h->captureEnv.level;
    const float l2 = h->outputEnv.level;
    // The order matters: the windows set the ratios and levels that MainSpeakerGain reads, and its
    // cap bounds the target in CompressionGain. l2 comes from an envelope that is not updated
    // here.
    VoicedWindow(h, l1, l2);
    BabbleWindow(h, l2);
    SpeechWindow(h, l1, l2);
    MainSpeakerGain(h);
    if (!CompressionGain(h)) return -1;
    if (!NoiseLimits(h)) return -1;
    return 0;
}

}  // namespace zanfo_apm
