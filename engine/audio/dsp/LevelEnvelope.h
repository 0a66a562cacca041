#pragma once
// A peak-following envelope of 16-bit PCM in dB relative to full scale (0 dB = 32768): instant
// attack, a release of 80 dB per `releasems` milliseconds. Per frame, a = |x| (the larger of the
// two samples of a stereo frame, |-32768| = 32768) and e = max(table[a], previous e - decay),
// with the table of DbTable.h, never below -150 dB (silence); `level` carries the last e into the
// next block.
// Preconditions, checked with the fatal report of RunTimeChecks.h from "envelope": `channel` 1
// or 2, a non-negative sample count, at most kEnvelopeAvgMaxFrames frames for
// envelopeagvdb_proc. A null record or a null buffer with samples logs one line and changes
// nothing. No call allocates.
// Thread contract: one owner, one thread at a time per record; the table is shared read-only.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kEnvelopeAvgMaxFrames = 1056;

struct Envelope {
    float level;      // envelope value of the last frame, dB
    float decay;      // release per frame in dB: 80000 / (samplerate * releasems)
    int32_t channel;  // 1, or 2 for interleaved stereo
    int32_t samplerate;
    float releasems;  // time in ms in which the envelope falls by 80 dB
};

// level = -150.
void envelope_reset(Envelope* env);
// Computes decay from samplerate and releasems; fills the process-wide dB table on first use.
void envelope_cfg(Envelope* env);
// n interleaved samples in; one value per frame (n / channel of them) out.
void envelope_proc(Envelope* env, const int16_t* pcm, int32_t n, float* out);
// The same envelope; returns the mean of the block's values. A block without a whole frame
// returns `level` and changes nothing.
float envelopeagvdb_proc(Envelope* env, const int16_t* pcm, int32_t n);

namespace envelope_detail {

// The statistics that the level detectors take from one block's envelope.
struct BlockStats {
    int32_t frames;     // F
    float first_half;   // sum of e[i] for i < F / 2
    float second_half;  // sum of e[i] for i >= F / 2
    float peak;         // max e[i]; -inf when F is 0
};

// Runs the envelope over a checked block (channel 1 or 2, pcm valid for n samples) and sums it.
BlockStats envelope_block_stats(Envelope* env, const int16_t* pcm, int32_t n);

// The preconditions shared by every block entry: stops the process on a broken one.
void check_block(const char* source, int line, const Envelope* env, int32_t n);

}  // namespace envelope_detail

}  // namespace zanfo_apm
