#pragma once
// A level-based voice activity detector: the mean of a block's envelope (LevelEnvelope.h) against
// an adaptive noise level (NoiseLevel.h) with a hangover that lowers the threshold block by block
// after speech. levelvad_proc: 11 hangover blocks, a floor of -50 dB, anything from -22 dB up is
// speech. levelvad_proc2: a hangover of 100 blocks (blocks of 11 ms or more) or 200, a block
// `margindb` below the reference level `refdb` is never loud, and `force` lets a loud block
// restart speech at any time. levelvad_gainproc then attenuates by the rise of the noise level
// above its minimum, at most `maxdb` dB, once 201 ms have been processed.
// A block without a whole frame returns the previous decision and changes no state (the gain
// step applies the last gain to its samples). Preconditions, checked with the fatal report of
// RunTimeChecks.h from "vadlevel": `channel` 1 or 2 (the record's and its envelope's), a
// non-negative sample count, and the noise estimator's own (NoiseLevel.h). A null record or
// buffer logs one line and returns 0. No call allocates.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/dsp/NoiseLevel.h"

namespace zanfo_apm {

// The noise-level part comes first: its envelope, noise estimate and history are the VAD's own.
struct LevelVad : Noiselevel {
    int32_t vadstate;  // 1 in speech, 0 in silence
    float meandb;      // mean envelope value of the last block
    int32_t hangover;  // remaining hangover blocks
    float minnoisedb;  // gain step: lowest noise level seen
    int32_t gainms;    // gain step: time processed, counted up to 1000 ms
    float gain;        // gain step: last gain applied
    float margindb;    // 14: margin below refdb for levelvad_proc2
    float floordb;     // -50: lowest threshold of levelvad_proc
    float boostdb;     // boost threshold handed to the noise estimator
    int32_t channel;   // 1 or 2
    int32_t samplerate;
    int32_t lastdecision;  // the last result, repeated for a block without frames
};

// Copies channel and samplerate into the noise-level part, noiseupthreshold 100, boostdb -56,
// GetNoiseLevel_cfg. levelvad_cfg_ns is the same with boostdb -36.
void levelvad_cfg(LevelVad* vad);
void levelvad_cfg_ns(LevelVad* vad);
// GetNoiseLevel_reset; vadstate 1, meandb -95, hangover 11, minnoisedb 0, gainms 0, gain 1,
// margindb 14, floordb -50.
void levelvad_reset(LevelVad* vad);
// 1 for speech, 0 otherwise; n interleaved samples.
int32_t levelvad_proc(LevelVad* vad, const int16_t* pcm, int32_t n);
int32_t levelvad_proc2(LevelVad* vad, const int16_t* pcm, int32_t n, float refdb, float force);
// levelvad_proc, then out[i] = trunc(in[i] * g) with g <= 1 (1 when bypass is 1); returns the
// decision. `out` may equal `in`.
int32_t levelvad_gainproc(LevelVad* vad, const int16_t* in, int32_t n, int16_t* out, int32_t bypass,
                          float maxdb);

}  // namespace zanfo_apm
