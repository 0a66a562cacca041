/*
 * Condenses the newest block records of a classifier state into a result: the latest valid
 * probability, a music decision from the mean over valid records, and a flag that outlasts the
 * music by a hold count kept in the state.
 */
#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/classifier/Tonality.h"

namespace zanfo_apm {

int32_t tonality_summary(TonalityState* st, TonalityResult* result) {
    if (st == nullptr || result == nullptr) {
        APM_LOG("tonality", "tonality_summary: null state or result\n");
        return -1;
    }
    const int32_t span = st->count < kTonalitySummaryBlocks ? st->count : kTonalitySummaryBlocks;
    int32_t valid = 0;
    float sum = 0.0f;
    const TonalityInfo* latest = nullptr;
    for (int32_t back = 1; back <= span; ++back) {
        const TonalityInfo& rec =
            st->info[(st->writePos - back + kTonalityHistory) % kTonalityHistory];
        if (rec.valid == 0) continue;
        if (latest == nullptr) latest = &rec;
        sum += rec.musicProb;
        ++valid;
    }
    if (latest != nullptr) {
        if (st->useSpeechNetwork) {
            result->speechProb = latest->speechProb;
        } else {
            result->musicProb = latest->musicProb;
        }
    }
    const float mean = valid > 0 ? sum / static_cast<float>(valid) : 0.0f;
    const bool music = mean > kTonalityMusicThreshold;
    result->musicNow = music ? 1 : 0;
    if (music) {
        st->musicHold = kTonalityMusicHold;
        result->musicFlag = 1;
    } else if (st->musicHold >= 1) {
        // The hold counts calls: from 3, calls without music give 1, 1, 0.
        result->musicFlag = st->musicHold == 1 ? 0 : 1;
        --st->musicHold;
    } else {
        result->musicFlag = 0;
    }
    return 0;
}

}  // namespace zanfo_apm
