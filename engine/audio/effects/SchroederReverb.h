#pragma once
// Schroeder reverb over 16-bit PCM of one or two interleaved channels: four parallel combs of
// 30, 35, 40 and 45 ms whose gains give the reverberation time `rt_ms`, then two all-passes in
// series (gain 0.7, delays `ap1` and `ap2` ms), mixed with the dry signal; single precision,
// output truncated toward zero and clamped to -32768 .. 32767.
// The owner writes the configuration fields (drygain .. samplerate), calls AU_reverb_cfg and then
// AU_reverb_proc block by block; the histories carry over until AU_reverb_clear.
// Limits: channels 1 or 2, combmode 0 or 1, 0 < ap2 < ap1 <= APMAX, rt_ms > 0, finite gains,
// delays that fit the histories (sample rates up to 48000 Hz), at most kAuReverbMaxBlock samples
// per channel and block. A call that would break one returns a negative code, logs one line
// (source "effect") and changes nothing: neither the record nor the caller's output.
// Ownership: the record is plain memory the owner embeds, or AU_reverb_create/AU_reverb_free
// (AuReverbPtr) for a heap one. Nothing allocates per block. Thread contract: one owner, one
// thread at a time per record; no locks.

#include <cstdint>
#include <memory>

namespace zanfo_aem {

inline constexpr float APMAX = 5.0f;            // longest all-pass delay, ms
inline constexpr int kAuReverbMaxBlock = 1056;  // samples per channel and call
inline constexpr int kAuReverbApRoom = 240;     // all-pass history: 5 ms at 48000 Hz
// Comb histories: 30, 35, 40 and 45 ms at 48000 Hz.
inline constexpr int kAuReverbCombRoom1 = 1440;
inline constexpr int kAuReverbCombRoom2 = 1680;
inline constexpr int kAuReverbCombRoom3 = 1920;
inline constexpr int kAuReverbCombRoom4 = 2160;

enum : int {
    kAuReverbOk = 0,
    kAuReverbBadArgument = -1,  // null record or buffer, a block length outside the limits
    kAuReverbOutOfLimits = -2,  // configuration or derived delays outside the limits
    kAuReverbNotFinite = -3,    // a NaN or infinite gain or time
};

// One channel's histories, oldest sample first, the newest at the end of each array.
struct AU_reverb_channel {
    int16_t comb_in1[kAuReverbCombRoom1];
    float comb_out1[kAuReverbCombRoom1];
    int16_t comb_in2[kAuReverbCombRoom2];
    float comb_out2[kAuReverbCombRoom2];
    int16_t comb_in3[kAuReverbCombRoom3];
    float comb_out3[kAuReverbCombRoom3];
    int16_t comb_in4[kAuReverbCombRoom4];
    float comb_out4[kAuReverbCombRoom4];
    float ap_in1[kAuReverbApRoom];
    float ap_out1[kAuReverbApRoom];
    float ap_in2[kAuReverbApRoom];
    float ap_out2[kAuReverbApRoom];
};

struct AU_reverb_memory {
    AU_reverb_channel ch[2];
    // Derived by AU_reverb_cfg.
    float combdelay[4];  // samples (the filters use the truncated value)
    float apdelay[2];    // samples
    float combgain[4];
    float apgain[2];
    // Configuration.
    float drygain;
    float wetgain;
    float ap1;         // ms, first all-pass
    float ap2;         // ms, second all-pass
    int32_t rt_ms;     // reverberation time
    int32_t combmode;  // 0: y = x + g y[t - D]; 1: y = x[t - D] + g y[t - D]
    int32_t channels;
    int32_t samplerate;
};

// A zeroed heap record, or null (logged) when memory is short.
AU_reverb_memory* AU_reverb_create();
void AU_reverb_free(AU_reverb_memory* r);  // null allowed

// Zeroes both channels' histories.
int AU_reverb_clear(AU_reverb_memory* r);
// Derives the delays and gains from the configuration; kAuReverbOk or a refusal.
int AU_reverb_cfg(AU_reverb_memory* r);
// n interleaved samples (n / channels per channel, a whole number of frames); in may equal out.
int AU_reverb_proc(AU_reverb_memory* r, const int16_t* in, int n, int16_t* out);
// One channel's histories under the record's configuration; n samples, in may equal out.
int tavelmodel(AU_reverb_channel* h, const AU_reverb_memory* cfg, const int16_t* in, int n,
               int16_t* out);
// As AU_reverb_proc with per-sample dry and wet gains (dry[i], wet[i] for frame i).
int reverbforPLC_proc(AU_reverb_memory* r, const int16_t* in, int n, int16_t* out, const float* dry,
                      const float* wet);

struct AuReverbDeleter {
    void operator()(AU_reverb_memory* r) const { AU_reverb_free(r); }
};
using AuReverbPtr = std::unique_ptr<AU_reverb_memory, AuReverbDeleter>;

}  // namespace zanfo_aem
