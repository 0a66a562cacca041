#pragma once
// Modulated echo over 16-bit PCM of one or two interleaved channels: y[t] = x[t - d] + fb y[t - d]
// with the delay d fixed at `Echo_D` samples (depth_ms 0; out = x + wet y) or swung by a sine of
// `lfo_hz` around it by `depth_ms` (out = dry x + wet y: with fb 0, wet 1, dry 0 a vibrato).
// Output truncated toward zero and clamped to -32768 .. 32767.
// The owner writes the configuration fields (channels .. lfo_hz), calls AU_echo_cfg and then
// AU_echo_proc block by block; the histories carry over until AU_echo_clear.
// Limits: channels 1 or 2, finite values, 1 <= Echo_D < MAXORDER_DELAY, 0 <= depth (samples)
// < Echo_D, at most kAuEchoMaxBlock samples per channel and Echo_D + depth + block <=
// kAuEchoHistory. A call that would break one returns a negative code, logs one line (source
// "effect") and changes nothing: neither the record nor the caller's output.
// Ownership: the record is plain memory the owner embeds, or AU_echo_create/AU_echo_free
// (AuEchoPtr) for a heap one. Nothing allocates per block. Thread contract: one owner, one thread
// at a time per record; no locks.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/SignalGenerator.h"

namespace zanfo_aem {

inline constexpr int MAXORDER_DELAY = 13440;  // samples
inline constexpr int kAuEchoHistory = 14496;  // samples per channel history
inline constexpr int kAuEchoMaxBlock = 1056;  // samples per channel and call

enum : int {
    kAuEchoOk = 0,
    kAuEchoBadArgument = -1,  // null record or buffer, a block length outside the limits
    kAuEchoOutOfLimits = -2,  // channels, delay or depth outside the limits; history overflow
    kAuEchoNotFinite = -3,    // a NaN or infinite value
};

struct AU_echo_memory {
    generator_memory gen;           // delay modulator: a sine whose amp is the depth in samples
    int16_t in[2][kAuEchoHistory];  // per channel: history, then the current block
    float out[2][kAuEchoHistory];   // per channel: history, then the current block
    int32_t prevlen[2];             // per channel: length of the previous block
    int32_t Echo_D;                 // base delay, samples
    int32_t channels;
    int32_t samplerate;
    float wet;
    float fb;
    float dry;
    float delay_ms;
    float depth_ms;
    float lfo_hz;
};

// A zeroed heap record, or null (logged) when memory is short.
AU_echo_memory* AU_echo_create();
void AU_echo_free(AU_echo_memory* e);  // null allowed

// Zeroes the histories and block lengths, then restarts the modulator (gr_reset).
int AU_echo_clear(AU_echo_memory* e);
// Echo_D and the modulator from the configuration; kAuEchoOk or a refusal.
int AU_echo_cfg(AU_echo_memory* e);
// n interleaved samples (n / channels per channel, a whole number of frames); in may equal out.
int AU_echo_proc(AU_echo_memory* e, const int16_t* in, int n, int16_t* out);

struct AuEchoDeleter {
    void operator()(AU_echo_memory* e) const { AU_echo_free(e); }
};
using AuEchoPtr = std::unique_ptr<AU_echo_memory, AuEchoDeleter>;

}  // namespace zanfo_aem
