#pragma once
// The speech peak level of a 16-bit PCM stream: blocks that the estimator's own level VAD calls
// speech enter a histogram, in 1 dB bins from 0 dB (bin 0) down to -39 dB and below (bin 39), of
// the mean envelope over the last `WindowLen` such blocks; VW_Peak_envelope_get reads the level
// that the loudest few percent of those blocks reach. 1234.0 (nothing entered yet) and 12345.0
// (no bin qualifies) mean "no estimate"; callers treat any value above 10 dB that way.
// The histogram keeps growing until the next reset. Blocks are meant to be 20 ms: the ring starts
// at the envelope sum of a 20 ms block at -150 dB.
// Refusals (a null record or buffer, a configuration out of range, a DC-removed block longer than
// kVwMaxBlock) log one line through the voice-processing log, change nothing and return -1.
// No call allocates. Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/LevelVad.h"

namespace zanfo_apm {

inline constexpr int32_t VWWINDOWLEN = 5;
inline constexpr int32_t kVwBins = 40;
inline constexpr int32_t kVwMaxBlock = 1920;  // 20 ms of stereo at 48 kHz
inline constexpr float kVwNoEstimate = 1234.0f;
inline constexpr float kVwNoBin = 12345.0f;

struct VWLevel {
    int32_t count;              // blocks entered into the histogram
    float sum;                  // sum of the ring
    float ring[VWWINDOWLEN];    // envelope sums of the last WindowLen blocks
    float binmean[kVwBins];     // running mean level of the blocks of each bin
    int32_t bincount[kVwBins];  // blocks per bin
    int32_t ringpos;
    int32_t channel;
    int32_t samplerate;
    int32_t WindowLen;  // 1..4; init sets 3
    Envelope env;
    LevelVad lv;
    RMDC dc;
    int32_t cfgchannel;     // set by the owner: 1 or 2
    int32_t cfgsamplerate;  // set by the owner: Hz
    int32_t removedc;       // set by the owner: 1 runs the DC remover first
};

// Takes the owner's configuration, WindowLen 3, resets the histogram, configures the envelope
// (release 100 ms), the level VAD and the DC remover. 0, or -1 for a configuration out of range
// (channel not 1 or 2, rate outside 8000..191999).
int32_t VW_Peak_envelope_init(VWLevel* vw);
// Empties the histogram and fills the ring with silence. 0, or -1 when WindowLen lies outside
// 1..4 or samplerate outside 1..191999.
int32_t VW_Peak_envelope_reset(VWLevel* vw);
// One block of n interleaved samples. 0, or -1 for a refusal. A block without a whole frame is
// ignored.
int32_t VW_Peak_envelope_proc(VWLevel* vw, const int16_t* pcm, int32_t n);
// The peak level in dB, or one of the two no-estimate values (also for a null record).
float VW_Peak_envelope_get(const VWLevel* vw);

}  // namespace zanfo_apm
