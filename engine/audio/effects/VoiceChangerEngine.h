#pragma once
// The voice changer engine: a SoundTouch voice (pitch, tempo and rate in one instance) followed by
// one effect stage, over 16-bit PCM of one or two interleaved channels.
//   vt (voice type): -1 no SoundTouch; 0 SoundTouch with the preset values p_*; 4, 5, 6, 10, 13,
//       1111 SoundTouch at pitch 0 whose pitch a tracker sets every 20 ms (the first channel to
//       8 kHz, pitch_proc, AU_pitchdelta_proc for the type, setPitchSemiTones).
//   et (effect type): -1 or 0 copy; 1 Schroeder reverb; 4 ring modulator (16.741497 Hz sine);
//       5 vibrato (modulated echo).
// Every chunk (at most 20 ms and kVcMaxChunk samples) returns whole blocks of its own length from
// a re-framing queue, so a call may give 0, n or more samples (more only with a tempo or rate
// change). audio_voicechange_proc cuts a longer block into 20 ms chunks (528 frames for stereo
// above 26.4 kHz, within kVcMaxChunk).
// Use: audio_voicechange_create, audio_voicechange_init, then audio_voicechange_set ("key" 1..6,
// "robot", "vt"/"et" followed by "set", "getversion") any number of times, then
// audio_voicechange_proc per block, audio_voicechange_free (VoiceChangerPtr for C++ owners).
// Results: 0; kVcRefused (-1) for caller errors (null engine or buffers, channels other than 1 or
// 2, rates outside 8000, 16000, 24000, 32000, 44100, 48000, counts that are not whole frames,
// chunks over 20 ms or kVcMaxChunk, blocks over kVcMaxBlock, types off the tables, tempo or rate
// outside -50..100 percent, pitch outside -24..24 semitones, a null "getversion" result);
// kVcNotFinite (-2) for NaN or infinite values; kVcUnknownKey (10) for an unknown key or a "key"
// value outside 1..6. A refusal logs one line (source "audiovoicechange") and changes nothing.
// Output buffers hold kVcOutFactor x n samples; `in` may equal `out`.
// Memory: everything is allocated at audio_voicechange_create; processing allocates nothing
// outside SoundTouch. Thread contract: one owner, one thread at a time per engine; no locks.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/PitchEstimation.h"
#include "engine/audio/dsp/PitchSmoothing.h"
#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/SignalGenerator.h"
#include "engine/audio/effects/ModulatedEcho.h"
#include "engine/audio/effects/SchroederReverb.h"

namespace soundtouch {
class SoundTouch;
}

namespace zanfo_aem {

enum : int {
    kVcOk = 0,
    kVcRefused = -1,
    kVcNotFinite = -2,
    kVcNoWorkBuffer = 6,  // kept for callers; the work buffer is allocated at creation
    kVcUnknownKey = 10,
};

inline constexpr int kVcVersion = 5;          // "getversion"
inline constexpr int kVcMaxChunk = 1056;      // samples of one AU_vc_proc / AU_st_proc call
inline constexpr int kVcMaxBlock = 4096;      // samples of one audio_voicechange_proc call
inline constexpr int kVcOutFactor = 5;        // output room, in multiples of the input count
inline constexpr int kVcMaxTrackFrame = 960;  // 20 ms at 48000 Hz

struct SoundTouchDeleter {
    void operator()(soundtouch::SoundTouch* touch) const;
};

// The SoundTouch voice channel.
struct VoiceChangerBySoundTouch_channel_memory {
    std::unique_ptr<soundtouch::SoundTouch, SoundTouchDeleter> touch;
    buf_memory stage;     // SoundTouch's output in pitch-only use
    float semitones;      // pitch shift
    float tempo;          // tempo change, percent
    float rate;           // rate change, percent
    int32_t seqsettings;  // non-zero: sequence 40 ms, seek window 15 ms, overlap 8 ms
    int32_t samplerate;
    int32_t channels;
    float io[kVcMaxChunk];  // SoundTouch's float samples, in and out
};

// Turns per-frame pitch lags into a pitch shift in semitones for the tracking voice types.
struct AutoPitchDelta_channel_memory {
    pitchavg_memory avg;  // gated moving average of the lags
    float hold;           // held output of types 4, 10, 13 and 1111
    float hold5;          // held output of type 5
    float hold6;          // held output of type 6
    int32_t vt;
};

// The pitch tracker of the tracking voice types.
struct vc_track_memory {
    zerivo::nerbo::PcmResamplerState resampler;  // engine rate to 8000 Hz
    pitch_memory pitch;
    AutoPitchDelta_channel_memory delta;
    int16_t frame[kVcMaxTrackFrame];  // one 20 ms frame of the first channel
    int16_t narrow[2 * N_FRAMELEN];   // the frame at 8000 Hz
    int32_t lag;                      // last lag from pitch_proc (0: unvoiced)
    float semitones;                  // last shift handed to SoundTouch
    int32_t frames;                   // frames tracked since the last configuration
};

// One engine.
struct vc_channel_memory {
    VoiceChangerBySoundTouch_channel_memory st;
    generator_memory ringmod;
    AU_reverb_memory reverb;
    AU_echo_memory echo;
    buf_memory outbuf;    // re-framing queue of the output
    buf_memory trackbuf;  // re-framing queue of the tracker's input
    int32_t vt;
    int32_t channel;
    int32_t samplerate;
    int32_t et;
    int32_t p_seqsettings;
    float p_tempo;
    float p_semitones;
    float p_rate;
    // vt and et as the last AU_vc_cfg applied them: "vt" and "et" act at the next "set".
    int32_t active_vt;
    int32_t active_et;
    // Non-zero once a chunk has run since the last AU_vc_clear: only then do the lines and queues
    // hold samples that the clear must wipe (a new engine's are zero, and stay untouched).
    int32_t written;
    vc_track_memory track;
    int16_t first[kVcMaxChunk];                 // first channel of a chunk
    int16_t chunk[kVcOutFactor * kVcMaxChunk];  // SoundTouch's output for one chunk
    int16_t block[kVcMaxChunk];                 // one re-framed block
    int16_t work[kVcOutFactor * kVcMaxBlock];   // audio_voicechange_proc's output
};

// Engine.
// *engine = a zeroed engine with its SoundTouch instance (calloc'd: its lines and queues are not
// touched before a chunk runs); kVcRefused (logged, *engine = null when engine is not null) when
// memory is short.
int audio_voicechange_create(vc_channel_memory** engine);
int audio_voicechange_free(vc_channel_memory* engine);
// Stores channel, samplerate, vt 0, et -1 and the preset values, then AU_vc_clear and AU_vc_cfg.
int audio_voicechange_init(vc_channel_memory* engine, int channel, int samplerate, int seqsettings,
                           float tempo, float semitones, float rate);
// Keys: "key" (value 1..6 loads a preset), "robot", "vt", "et" (applied by the next "set", "key"
// or "robot"), "set", "getversion" (*result = kVcVersion).
int audio_voicechange_set(vc_channel_memory* engine, const char* key, int value, int* result);
// n samples (whole frames, at most kVcMaxBlock) in 20 ms chunks through AU_vc_proc; *outcount =
// the samples written to out (at most kVcOutFactor x n).
int audio_voicechange_proc(vc_channel_memory* engine, const int16_t* in, int n, int16_t* out,
                           int* outcount);

// Engine internals.
// Empties the re-framing queues and the staging buffer, clears reverb, echo and ring modulator
// (their sample areas only when a chunk has run since the last clear: `written`).
int AU_vc_clear(vc_channel_memory* engine);
// Applies vt, et and the preset values to SoundTouch, the tracker and the effect stages.
int AU_vc_cfg(vc_channel_memory* engine);
// One chunk: n samples, at most 20 ms and kVcMaxChunk; *outcount = a multiple of n (maybe 0).
int AU_vc_proc(vc_channel_memory* engine, const int16_t* in, int n, int16_t* out, int* outcount);

// SoundTouch voice channel (the instance must exist: the engine's st).
int AU_st_init(VoiceChangerBySoundTouch_channel_memory* st, int channels, int samplerate,
               int seqsettings, float tempo, float semitones, float rate);
int AU_st_cfg(VoiceChangerBySoundTouch_channel_memory* st);
int AU_st_clear(VoiceChangerBySoundTouch_channel_memory* st);  // does nothing
// n samples (at most kVcMaxChunk) into SoundTouch; pitch only: exactly n samples out (zeros while
// the pipeline fills); with a tempo or rate change what SoundTouch has ready, at most
// kVcOutFactor x n (the rest stays inside SoundTouch).
int AU_st_proc(VoiceChangerBySoundTouch_channel_memory* st, const int16_t* in, int n, int16_t* out,
               int* outcount);

// Pitch delta.
// Zeroes the smoothing state; held outputs 9.05 (types 4, 10, 13, 1111), -4.53 (5), 5.4 (6).
int AU_pitchdelta_clear(AutoPitchDelta_channel_memory* pd);
// The gate of the tracking types; nothing for -1 and 0; kVcRefused for other types.
int AU_pitchdelta_cfg(AutoPitchDelta_channel_memory* pd);
// The shift in semitones for one frame's lag (0: unvoiced); 0.04 for non-tracking types.
float AU_pitchdelta_proc(AutoPitchDelta_channel_memory* pd, int value);

struct VoiceChangerDeleter {
    void operator()(vc_channel_memory* engine) const { audio_voicechange_free(engine); }
};
using VoiceChangerPtr = std::unique_ptr<vc_channel_memory, VoiceChangerDeleter>;

}  // namespace zanfo_aem
