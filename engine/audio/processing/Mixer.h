#pragma once
// A small mixer: sums one or more interleaved 16-bit inputs with per-input gains in float, limits
// every channel of the sum with its own look-ahead peak limiter (Limiter.h, threshold level x
// 32440.32) and writes 16-bit output, truncated toward zero and saturated to -32768..32767 (so a
// level above 32767/32440.32 clips instead of wrapping). mixautogain adds a make-up gain that
// starts at startGain dB and steps down by 3 dB on every frame past `holdFrames` consecutive
// frames whose peak plus gain exceeds -1 dBFS; it never rises again until the next mixinit.
// Ownership: mixcreate allocates a zeroed record, mixfree releases it; MixerPtr owns one for C++
// code. The record carries its own scratch, so no call after mixcreate allocates; longer calls
// are processed in blocks of kMixScratchSamples, which gives the same output.
// Refusals (null pointers, a record not initialised, a channel count outside 1..8, a level not
// above 0, a sample count that is negative or not a multiple of the channel count) log one line
// through the voice-processing log, write nothing and return -1.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/Limiter.h"

namespace zanfo_apm {

inline constexpr int32_t MIX_MAXCHANNEL = 8;
// Floats of each scratch block: 20 ms of stereo at 48 kHz.
inline constexpr int32_t kMixScratchSamples = 1920;
// Threshold of a limiter at level 1: 0.99 of full scale.
inline constexpr double kMixFullScaleThreshold = 32440.32;

struct Mixer {
    float gain;                        // make-up gain of mixautogain, dB
    int32_t overCount;                 // consecutive frames whose level + gain exceeded -1 dB
    int32_t holdFrames;                // such frames tolerated before the gain steps down
    int32_t started;                   // 0 until mixautogain has set its starting gain
    Limiter limiters[MIX_MAXCHANNEL];  // one per channel slot
    int32_t channels;                  // set by mixinit; 0 until then
    float sum[kMixScratchSamples];     // scratch: the interleaved sum of one block
    float split[kMixScratchSamples];   // scratch: the block's channels, one after another
};

// Allocates a zeroed record into *mixer and logs the build identity. 0, or -1 (and *mixer null
// when mixer is not null) when the record cannot be allocated.
int32_t mixcreate(Mixer** mixer);
// 0, or -1 for a null record.
int32_t mixfree(Mixer* mixer);
// Sets up all eight limiters (threshold level x 32440.32, allowdelay 0 or 1) and restarts the
// automatic gain. 0, or -1 for a refusal.
int32_t mixinit(Mixer* mixer, int32_t channels, int32_t allowdelay, float level);
void mixsetholdframes(Mixer* mixer, int32_t frames);
// inputs: inputCount interleaved buffers of `samples` values; gains: inputCount factors (dB with
// gainsInDb non-zero), or null for unity; out may be one of the inputs. 1 when a limiter engaged
// on any channel, 0 when none did, -1 for a refusal.
int32_t mixproc(Mixer* mixer, const int16_t* const* inputs, const float* gains, int32_t gainsInDb,
                int32_t inputCount, int32_t samples, int16_t* out);
// One frame through the make-up gain and the limiters; returns the gain now in use, dB (the
// current gain also for a refusal, 0 for a null record).
float mixautogain(Mixer* mixer, const int16_t* pcm, int32_t samples, int16_t* out, float startGain);

struct MixerFree {
    void operator()(Mixer* mixer) const { mixfree(mixer); }
};
using MixerPtr = std::unique_ptr<Mixer, MixerFree>;

}  // namespace zanfo_apm
