#pragma once
// A capture-side level monitor: the level VAD's block mean against its tracked noise level, on
// the (optionally A-weighted) capture signal. Each block is flagged when its mean lies between 9
// and 14 dB above the noise level; awlevel_proc returns the fraction of flagged blocks over the
// last `windowms` of blocks. Nothing is analysed in the first second (the result stays 0); a block
// more than 23 dB above the noise level holds the flags for 2000 ms.
// Use: set channel, samplerate, windowms and aweight, awlevel_cfg, awlevel_reset, then one
// awlevel_proc per block (10 ms and a window of 5000 ms for a capture).
// Refusals (a null record or buffer, channel not 1 or 2, a rate outside 8000..192000, a window
// under 1 ms, blocks under 1 ms or longer than kAwMaxBlock samples, a window of more than 1000
// blocks) log one line through the voice-processing log, change nothing and return -1. No call
// allocates. Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/dsp/FilterBanks.h"
#include "engine/audio/dsp/LevelVad.h"

namespace zanfo_apm {

inline constexpr int32_t kAwFlags = 1000;
inline constexpr int32_t kAwMaxBlock = 2400;  // 25 ms of stereo at 48 kHz
inline constexpr int32_t kAwHoldMs = 2000;

struct AwLevel {
    LevelVad lv;                     // block mean and noise level: the inputs of the ratio
    zanfo_aem::filter_memory_d flt;  // the A-weighting: IIR, 7 + 7 coefficients
    int32_t holdms;                  // time left in which no block is counted
    uint8_t flags[kAwFlags];         // one flag per block of the window, newest last
    int32_t elapsedms;               // time fed since reset, counted while at most 999
    int32_t freeze;                  // 1 keeps flags unchanged
    int32_t aweight;                 // 1 filters each block by the A-weighting first
    int32_t windowms;
    int32_t channel;
    int32_t samplerate;
};

// 0, or -1 for a refusal.
int32_t awlevel_reset(AwLevel* aw);
// After the owner set channel, samplerate, windowms and aweight: the level VAD and the
// A-weighting filter for them. 0, or -1 for a refusal.
int32_t awlevel_cfg(AwLevel* aw);
// One block of n interleaved samples: the fraction of flagged blocks in the window, or -1.
float awlevel_proc(AwLevel* aw, const int16_t* pcm, int32_t n);

}  // namespace zanfo_apm
