#pragma once
// The feedback echo of the voice presets: y = (1 - g) x + g y[t - D], single precision, truncated
// toward zero and clamped to -32767 .. 32767; each repeat comes D samples after the one before at g
// times its level. 16-bit mono PCM in blocks of at most kDelayEchoMaxBlock samples.
// Results: 0, or -1 for null records or buffers, blocks over kDelayEchoMaxBlock, delays outside
// 1 .. kDelayEchoMaxDelay, rates or feedback that are not finite and positive (logged, nothing
// changed). Ownership: the caller owns the record (about 176 KB: keep it on the heap) and hands it
// over zero-filled (value-initialised or NewZeroed): init and cfg then clear the line only once a
// block has written it, so the pages of a line no echo uses stay untouched. Nothing allocates.
// Thread contract: one owner, one thread at a time.

#include <cstdint>

namespace zanfo_aem {

inline constexpr int kDelayEchoLine = 88200;
inline constexpr int kDelayEchoMaxBlock = 1024;
inline constexpr int kDelayEchoWrite = kDelayEchoLine - kDelayEchoMaxBlock;  // 87176
inline constexpr int kDelayEchoMaxDelay = kDelayEchoWrite;

struct delay_echo_memory {
    int16_t line[kDelayEchoLine];  // outputs; each block's written from kDelayEchoWrite on
    int32_t samplerate;
    float feedback;  // g
    int32_t delay;   // D, samples
    int32_t last;    // samples the previous block wrote from kDelayEchoWrite on
    int32_t used;    // non-zero once a block has run since the last init or cfg
};

int delay_echo_init(delay_echo_memory* e);  // zeroed; 44100 Hz, g 0.5, D 13231
// Zeroes the record (line included), then samplerate, g, D = samplerate x seconds (truncated).
int delay_echo_cfg(delay_echo_memory* e, int samplerate, float seconds, float feedback);
int delay_echo_proc(delay_echo_memory* e, const int16_t* in, int n, int16_t* out, int* count);
void delay_echo_free(delay_echo_memory* e);  // nothing of its own to release

}  // namespace zanfo_aem
