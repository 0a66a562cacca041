#pragma once
// A bandwidth detector: watches the first seconds of speech of one signal and reports the highest
// frequency at which it still carries energy, in steps of 24000 / nbands Hz (250 Hz with 96
// bands), or -1 while it cannot tell yet. Per block the first channel passes a DC remover
// (DcRemover.h) and a level VAD (LevelVad.h); voiced blocks from 501 ms of input on feed a band
// analyser (BandLevels.h, one call per block, so a band's maximum is read from the last frame of
// each call). Once more than `voicemsneeded` ms of voiced blocks have been analysed, the cutoff
// is the upper edge of the highest band within 65 dB of the loudest (250 Hz minimum; at least
// one band above -90 dB is needed for more; a band never raised above -150 dB never counts). With
// `once` 1 a decision, or `maxms` of input without one, ends the analysis and later calls only
// return the result. Time is counted in frames (n / channel), so a stereo block counts its real
// duration. A block of more than kFaMaxFrames frames is taken as successive blocks of at most
// kFaMaxFrames frames; a block without a whole frame changes nothing. With 10 or 20 ms blocks
// nothing of the first 500 ms is analysed. Preconditions, checked with the fatal report of
// RunTimeChecks.h from "audiofilter": samplerate 8000, 16000, 24000, 32000, 44100 or 48000, channel
// 1 or 2, a non-null record for FA_free; the band analyser's own. A null record or buffer in
// FA_proc logs one line and returns -1. No block allocates; the record stays below 128 KB. Thread
// contract: one owner, one thread at a time per record.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/BandLevels.h"
#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/LevelVad.h"

namespace zanfo_apm {

inline constexpr int32_t kFaMaxFrames = 1056;

struct FA {
    AHRAFS ana;         // samplerate, nbands, avoidclipping 1
    LevelVad vad;       // channel 1, the detector's rate, boostdb -56
    RMDC rmdc;          // channel 1, the detector's rate
    int32_t elapsedms;  // input time so far, capped at 100000
    int32_t voicems;    // voiced time analysed so far
    float cutoffhz;     // the result; -1 until determined
    int32_t channel;    // 1 or 2
    int32_t voicemsneeded;
    int32_t maxms;
    int32_t once;
    int16_t split[2][kFaMaxFrames];  // one block de-interleaved
};

// Allocates a zeroed record into *fa; 0, or -1 (logged, *fa null) when that fails.
int32_t FA_create(FA** fa);
// Configures the analyser, DC remover and level VAD; cutoff -1, times 0. Returns 0. Usual:
// nbands 96, voicemsneeded 5000, maxms 30000, once 1.
int32_t FA_init(FA* fa, int32_t channel, int32_t samplerate, int32_t nbands, int32_t voicemsneeded,
                int32_t maxms, int32_t once);
// n interleaved samples; returns cutoffhz.
float FA_proc(FA* fa, const int16_t* pcm, int32_t n);
// Releases a record from FA_create; returns 0.
int32_t FA_free(FA* fa);

struct FaDeleter {
    void operator()(FA* fa) const { FA_free(fa); }
};
using FaPtr = std::unique_ptr<FA, FaDeleter>;

}  // namespace zanfo_apm
