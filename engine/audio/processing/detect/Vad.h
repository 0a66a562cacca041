#pragma once
// A voice activity detector for 20 ms frames of mono 16-bit PCM: a pitch test on the frame
// resampled to 8000 Hz, a level VAD on the 8 kHz frame and, with `uselevel2`, a second level VAD
// at the input rate whose reference is the speech peak level (VoicePeak.h). An active frame sets
// a hangover of 44 frames (132 in mode 7); vadproc returns the count of consecutive active or
// hangover frames, 0 for no voice. Mode 3 is the level VAD at the input rate alone (its own
// hangover). Pitch tests by mode: 0 smoothed period score, 1 smoothed lag, 2 and 7 a smoothed
// correlation score over two frames, others any pitch.
// Refusals (a null record or buffer, channel not 1, a rate outside {8000, 16000, 32000, 44100,
// 48000}, a mode outside 0..10, a frame that is not 20 ms, a record never initialised) log one
// line through the voice-processing log, change nothing and return -1. vadproc allocates nothing.
// Ownership: vadcreate allocates the record, vadfree releases it; VadPtr owns one for C++ code.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/LevelVad.h"
#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/PitchEstimation.h"
#include "engine/audio/dsp/PitchSmoothing.h"
#include "engine/audio/processing/detect/VoicePeak.h"

namespace zanfo_apm {

inline constexpr int32_t kVadFrameMs = 20;
inline constexpr int32_t kVadHangover = 44;
inline constexpr int32_t kVadHangoverMode7 = 132;
inline constexpr int32_t kVadMaxMode = 10;

struct VAD {
    LevelVad lv;                          // on the 8000 Hz frame
    LevelVad lv2;                         // on the input frame
    zerivo::nerbo::PcmResamplerState rs;  // input rate to 8000 Hz
    zanfo_aem::pitch_memory pitch;        // energy_thr 30, score_thr 1
    zanfo_aem::pitchavg_memory pavg;      // gate 1, 1, 1, 2, 20, 20, 20, 20
    VWLevel vw;                           // speech peak level at the input rate, no DC removal
    float refdb;                          // reference speech level handed to lv2; -20 after init
    int32_t vwcount;                      // blocks in which vw's level VAD was in speech
    int32_t hang;                         // remaining hangover frames
    int32_t active;                       // consecutive active frames (the result)
    int32_t pitched;                      // the previous frame was strongly pitched (2, 7)
    float nccfsmooth;                     // smoothed pitch score
    int32_t mode;                         // 0..10
    int32_t uselevel2;                    // 1 adds the level VAD at the input rate
    int32_t samplerate;                   // Hz; 0 until vadinit
    int32_t marginoverride;               // > 0: lv2's margin before each use
};

// Allocates a zeroed record into *vad. 0, or -1 (and *vad null) when allocation fails or vad is
// null.
int32_t vadcreate(VAD** vad);
// 0, or -1 for a refusal.
int32_t vadinit(VAD* vad, int32_t channel, int32_t samplerate, int32_t mode, int32_t uselevel2);
void vadsetmargin(VAD* vad, int32_t margin);
// One 20 ms frame of n samples: the active count (0 = no voice), or -1 for a refusal.
int32_t vadproc(VAD* vad, const int16_t* pcm, int32_t n);
float vadgetrefdb(const VAD* vad);
float vadgetmeandb(const VAD* vad);
// -1 for a null handle, else releases it and returns 0.
int32_t vadfree(VAD* vad);

struct VadFree {
    void operator()(VAD* vad) const { vadfree(vad); }
};
using VadPtr = std::unique_ptr<VAD, VadFree>;

}  // namespace zanfo_apm
