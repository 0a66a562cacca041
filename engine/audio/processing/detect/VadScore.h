#pragma once
// A monitor of how close non-speech comes to the speech level: a mode-7 voice activity detector
// with the level VAD at the input rate (Vad.h) runs on 20 ms blocks; every block it calls
// non-speech scores 1.0, 0.7, 0.5 or 0 as its level lies within 19, 24 or 28 dB of the reference
// speech level or below, and vadscore_proc returns the mean score over the last `windowms` of
// such blocks. The level margin is 9 dB, 6 dB during and for about 8 s after more than 7 s of
// continuous speech. A stereo block is scored by its first channel.
// Refusals (a null record or buffer, channel not 1 or 2, a rate the detector refuses, a window
// shorter than a block or longer than 1000 blocks, blocks that are not 20 ms) log one line
// through the voice-processing log and return -1. vadscore_init allocates the detector (-1 when
// that fails, nothing left allocated); vadscore_free releases it. vadscore_proc allocates
// nothing. Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/processing/detect/Vad.h"

namespace zanfo_apm {

inline constexpr int32_t kVadScoreHistory = 1000;

struct VadScore {
    VAD* vad;
    float hist[kVadScoreHistory];  // one score per non-speech block, newest last
    int32_t freeze;                // non-zero keeps hist unchanged
    int32_t voicedms;              // continuous speech so far
    int32_t holdms;                // time left at the narrow margin
    int32_t windowms;
    int32_t channel;
    int32_t samplerate;
};

// Creates and initialises the detector (channel 1, mode 7, level VAD at the input rate, margin
// 12), zeroes the history. 0, or -1 for a refusal. The usual window is 5000 ms.
int32_t vadscore_init(VadScore* vs, int32_t channel, int32_t samplerate, int32_t windowms);
// One 20 ms block of n interleaved samples: the mean score of the window, or -1 for a refusal.
float vadscore_proc(VadScore* vs, const int16_t* pcm, int32_t n);
// Releases the detector: vadfree's result.
int32_t vadscore_free(VadScore* vs);

}  // namespace zanfo_apm
