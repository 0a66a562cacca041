#pragma once
// An adaptive noise floor in dB, driven by the block peaks of an envelope (LevelEnvelope.h).
// estnoise_db is its single update step (shared with the level VAD): the level falls at once to
// a quieter block (never below floordb, and by at most 10 dB a step once it is below -40) and
// rises only to the quietest of the last `noiseupthreshold` qualifying block peaks, by at most
// 7 dB an update; a block more than 21 dB above a level above `boostnoiseThreshold` counts as
// speech and is left out.
// Preconditions, checked with the fatal report of RunTimeChecks.h from "noiselevel":
// -60 < boostnoiseThreshold < -35, 1 <= noiseupthreshold <= 200, a history count inside the
// history, `channel` 1 or 2. A null record or buffer logs one line and changes nothing. No call
// allocates.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/dsp/LevelEnvelope.h"

namespace zanfo_apm {

inline constexpr int32_t NOISE_UP_THRESHOLD_MAX = 200;

struct Noiselevel {
    Envelope env;                             // releasems 300
    float noisedb;                            // noise level, dB
    int32_t noisecount;                       // history entries since the last update
    float noisehist[NOISE_UP_THRESHOLD_MAX];  // collected block peaks
    int32_t noiseupthreshold;   // entries needed for an upward update, set by the owner
    float boostnoiseThreshold;  // -56 after GetNoiseLevel_cfg
    int32_t channel;            // 1 or 2
    int32_t samplerate;
};

// One update with the block peak `peakdb`; returns 1 when *noisedb was updated, else 0. `frames`
// is not used.
int32_t estnoise_db(int32_t frames, float* noisedb, int32_t* noisecount, float* noisehist,
                    int32_t noiseupthreshold, float peakdb, float boostnoiseThreshold,
                    float floordb);

// The envelope takes channel and samplerate, releasems 300, envelope_cfg; boost threshold -56.
void GetNoiseLevel_cfg(Noiselevel* nl);
// noisedb 0, noisecount 0, history zeroed, envelope_reset.
void GetNoiseLevel_reset(Noiselevel* nl);
// The block's envelope peak (at least -140 dB) through estnoise_db with a floor of -80 dB;
// returns its result. A block without a whole frame returns 0 and changes nothing.
int32_t GetNoiseLevel_proc(Noiselevel* nl, const int16_t* pcm, int32_t n);

}  // namespace zanfo_apm
