#pragma once
// Eight-preset room reverb of one channel of 16-bit PCM: the input, delayed by a pre-delay queue,
// runs through eight damped feedback combs in parallel and four all-passes in series, then a
// one-pole high-pass and low-pass (tone low and high) and the wet gain; the dry input is added at
// the preset's dry gain. Output clamped to -32767 .. 32767 and truncated toward zero.
// Presets (rows for modes 1 .. 8): room scale, pre-delay, reverberance, HF damping, tone low and
// high, wet and dry gain, stereo depth (kept, unused: one channel), wet only (0).
// Limits: modes 1 .. 8; sample rates whose filters fit kReverbBuffer floats under every preset
// (about 100 Hz to 61 kHz); at most kReverbBuffer samples per call. Refusals log one line
// (source "reverb") and change nothing.
// Ownership: Reverb_Create hands out a heap record that Reverb_Delete frees (ReverbPtr for C++
// callers); the record holds every buffer, so processing never allocates. Thread contract: one
// owner, one thread at a time per record; no locks.

#include <cstdint>
#include <memory>

namespace zanfo_aem {

inline constexpr int kReverbBuffer = 2048;  // floats per filter; samples per call
inline constexpr int kReverbCombs = 8;
inline constexpr int kReverbAllpasses = 4;
// Pre-delay queue: the longest pre-delay at the highest accepted rate plus one block.
inline constexpr int kReverbQueue = 4096;

struct reverb_comb {
    float buf[kReverbBuffer];
    int32_t size;
    int32_t pos;  // moves back by one per sample and wraps at size
    float store;  // damping state
};

struct reverb_allpass {
    float buf[kReverbBuffer];
    int32_t size;
    int32_t pos;
};

// One-pole section: y = b0 x + b1 x1 - a1 y1.
struct reverb_onepole {
    float b0, b1, a1;
    float x1, y1;
};

struct Reverb_memory {
    int32_t mode;  // 1 .. 8
    int32_t samplerate;
    // The preset row.
    float room_scale;  // %
    float pre_delay_ms;
    float reverberance;  // %
    float hf_damping;    // %
    float tone_low;      // %
    float tone_high;     // %
    float wet_gain_db;
    float dry_gain_db;
    float stereo_depth;  // %
    float wet_only;      // 0 or 1
    // Derived.
    float feedback;
    float damping;
    float gain;
    float queue[kReverbQueue];  // pre-delay queue: the wet path reads from index 0
    int32_t queue_len;
    reverb_comb comb[kReverbCombs];
    reverb_allpass allpass[kReverbAllpasses];
    reverb_onepole highpass;
    reverb_onepole lowpass;
    float block[kReverbBuffer];  // wet output of the current block
};

// A record for preset `mode` at `samplerate`, or null: "Reverb Create:mode is erro!!! mode %d \n"
// for a mode outside 1 .. 8, another line for a rate outside the limits or short memory.
Reverb_memory* Reverb_Create(int mode, float samplerate);
// Loads preset `mode` into the live record (buffers, positions and filter states stay; the
// pre-delay queue grows by zeros or drops from its front). 0; -1 for a null record; -2 for a mode
// outside 1 .. 8.
int Reverb_ResetPreMode(Reverb_memory* r, int mode);
// Processes n samples (in may equal out); *count = n. 0; -1 with *count = 0 (when count is given)
// for a null record, input, output or count, or n outside 0 .. kReverbBuffer; nothing is written.
int Reverb_Process(Reverb_memory* r, const int16_t* input, int n, int16_t* output, int* count);
// Frees the record: 0, or -1 for a null one.
int Reverb_Delete(Reverb_memory* r);

struct ReverbDeleter {
    void operator()(Reverb_memory* r) const { Reverb_Delete(r); }
};
using ReverbPtr = std::unique_ptr<Reverb_memory, ReverbDeleter>;

}  // namespace zanfo_aem
