#pragma once
// The music/speech classifier: every 20 ms of mono 16-bit PCM it analyses a block at 24 kHz
// (TonalityFeatures.h: a 480-point spectrum, per-bin tonality, 18 band energies, cepstra and 25
// features), runs a small recurrent network (TonalityNetwork.h) with the music or the speech
// weight set, writes one TonalityInfo record into a 100-record history, and summarises the
// history into a TonalityResult with a held music decision.
//
// Input: the set-up rate decides how pieces reach 24 kHz (16000: three-fold repetition, then
// the 2:1 all-pass decimator; 48000: the decimator; 24000: copied; any other rate writes
// nothing). The rate of a call (8000 to 48000) sets the piece length (rate / 50). The analysis
// buffer starts 240 samples full, so with 10 ms frames of 160 samples at 16 kHz the first
// record comes on the second call and one every second call after; 80-sample frames at 8 kHz
// fill 120 buffer samples each, a record every fourth call.
// Summary: the latest valid record's probability; the mean music probability over the valid
// records among the last min(count, 25); music now when that mean is above 0.65; the music flag
// holds for 298 summaries after the last call above the threshold. Invalid records (a spectrum
// that is not a number or a band energy of 1e9 or more, which 16-bit input never reaches) are
// left out of the mean.
// Refusals: null state or result, a state without its FFT set-up, sizes below 1 or a call rate
// outside 8000 to 48000 return -1 with one log line and change nothing. A null PCM pointer runs
// the summary alone.
// Ownership: the state belongs to its holder; tonality_init allocates the FFT set-up,
// tonality_free releases it (TonalityStateGuard frees on scope exit). Nothing allocates per call.
// Thread contract: one state, one thread at a time.

#include <cstdint>

#include "engine/audio/processing/classifier/MixedRadixFft.h"
#include "engine/audio/processing/classifier/TonalityFeatures.h"

namespace zanfo_apm {

constexpr int kTonalityHistory = 100;
constexpr int kTonalitySummaryBlocks = 25;
constexpr float kTonalityMusicThreshold = 0.65f;
constexpr int32_t kTonalityMusicHold = 299;
constexpr int32_t kTonalityMaxCount = 10000;
constexpr int kTonalityGruSize = 24;
// The longest piece (20 ms at 48 kHz) once brought to 24 kHz from a 16 kHz set-up.
constexpr int kTonalityMaxConverted = 1440;

struct TonalityInfo {
    int32_t valid;
    float tonality;
    float tonalitySlope;
    float noisiness;
    float activity;
    int32_t bandwidth;    // highest band (1 to 18) above the floor; 0 for none
    float maxPitchRatio;  // share of the energy below 3.2 kHz
    float musicProb;
    float speechProb;
};

struct TonalityResult {
    float musicProb;
    float speechProb;
    int32_t musicFlag;
    int32_t musicNow;
};

struct TonalityState {
    int32_t sampleRate;  // set-up rate: how pieces reach 24 kHz
    int32_t useSpeechNetwork;
    KfftState* fft;
    TonalityAnalysis analysis;
    float inmem[kTonalityBufferSize];
    int32_t memFill;
    float downmixState[3];
    float hpEnergy;  // accumulated high-band energy of the decimator
    float converted[kTonalityMaxConverted];
    float gruState[kTonalityGruSize];
    int32_t count;
    int32_t analysisOffset;
    int32_t writePos;
    TonalityInfo info[kTonalityHistory];
    int32_t musicHold;
};

// Clears the state, stores the set-up rate and the network choice (0 music, 1 speech) and
// allocates the 480-point FFT. 0; -1 for a null state (logged) or when the FFT cannot be
// allocated.
int32_t tonality_init(TonalityState* st, int32_t sampleRate, int32_t useSpeechNetwork);
// Releases the FFT set-up, musicHold = 0. Null is ignored.
void tonality_free(TonalityState* st);
// Feeds `analysisFrameSize` samples of `pcm` (made even, at most 95 x rate / 50) in pieces of at
// most rate / 50, then summarises. The PCM pointer may be null (summary only).
int32_t tonality_analyze(TonalityState* st, const int16_t* pcm, int32_t analysisFrameSize,
                         int32_t frameSize, int32_t sampleRate, TonalityResult* result);
// The analysis part of tonality_analyze, without the summary.
int32_t tonality_run(TonalityState* st, const int16_t* pcm, int32_t analysisFrameSize,
                     int32_t frameSize, int32_t sampleRate);
// Fills the result from the history (see the header comment). 0, or -1 for null pointers.
int32_t tonality_summary(TonalityState* st, TonalityResult* result);

// 16-bit samples to float: channel 0 of `channels` interleaved channels, or (channel -2) the sum
// of all of them.
void tonality_downmix(const int16_t* in, float* out, int32_t n, int32_t channel, int32_t channels);
// Scales n samples by 1/32768 and brings them to 24 kHz by the set-up rate into `out` (which
// holds 3n/2 samples); returns the samples written.
int32_t tonality_resample(TonalityState* st, const float* in, int32_t n, float* out);
// 2:1 decimation of 2 * outLen samples by two all-pass sections; returns the high-band energy.
float tonality_down2(float* state, const float* in, float* out, int32_t outLen);

struct TonalityStateGuard {
    TonalityState* st;
    ~TonalityStateGuard() { tonality_free(st); }
};

}  // namespace zanfo_apm
