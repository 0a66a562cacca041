#pragma once
// Howling (acoustic feedback) detection on 10 ms capture frames at 8 or 16 kHz, one channel.
// Detection runs on 20 ms frames assembled from two calls: the frame is compared by audio
// fingerprints (FPAU) with the detector's own slightly distorted past input, kept in a delay
// line of `delaymin` ms, over further lags of up to 1400 ms; matches raise a score that is
// judged against thresholds set by the noise floor, loud speech and `sensitivity`. A band that
// stands out in 91 of the last 149 frames reports at once. The loop delay is `delaymin` plus the
// lag of the last match (`delaymin` - 123 before any).
// After the first detection, `workmode` 2 removes the delayed, treated signal with an echo
// canceller of its own (upper bands of a 2- or 3-band frame are scaled by band 0's gain), 3 and
// 4 keep the caller's signal and feed the delay line with an attenuated copy.
// Use: howling_create, howling_reset, configuration fields, howling_cfg; per 10 ms
// howling_proc2 and howling_get_loopdelay; howling_free (HowlingPtr for C++ owners).
// Refusals (null records, `channel` other than 1, rates other than 8000/16000, `delaymin`
// outside 101..299, `workmode` outside 1..4, `sensitivity` outside 0..2, `bands` outside 1..3,
// frame lengths other than 10 ms, frames while the rate or delay differs from the last
// successful howling_cfg): -1 and one line of the voice-processing log, nothing changed.
// howling_create without memory returns null and keeps nothing. No call allocates afterwards.
// Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>
#include <memory>

#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/PcmResampler.h"
#include "engine/audio/dsp/PitchEstimation.h"
#include "engine/audio/dsp/PitchSmoothing.h"
#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/SignalGenerator.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "engine/audio/processing/aec/AudioFingerprint.h"

namespace zanfo_apm {

inline constexpr int32_t kHowlingFrameMax = 1056;
inline constexpr int32_t kHowlingBandFrameMax = 160;  // 10 ms at 16 kHz
inline constexpr int32_t kHowlingPeakBands = 16;
inline constexpr int32_t kHowlingPeakFrames = 150;
inline constexpr int32_t kHowlingPitchList = 200;
inline constexpr int32_t kHowlingFloorHist = 40;

struct Howling {
    AecInst* aec;  // owned
    zanfo_aem::pitch_memory pitch;
    zanfo_aem::pitchavg_memory pavg;
    zerivo::nerbo::PcmResamplerState rs;
    zanfo_aem::buf_memory loopbuf;
    FPAU fp;
    zanfo_aem::generator_memory dither;
    Envelope env;
    float floorlevel;
    int32_t flooridx;
    float floorhist[kHowlingFloorHist];
    int32_t attenms;
    int32_t loudms;
    int32_t quietms;
    int32_t loud2s;
    int32_t loud9s;
    int32_t howlscore;
    int32_t loudframes;
    int16_t pairbuf[kHowlingFrameMax];
    int32_t pairphase;
    int32_t lastresult;
    int32_t pitchchanges;
    int32_t downrun;
    int32_t uprun;
    int32_t lastpitch;
    int32_t pitchframes;
    int32_t levelhold;
    float changeratio;
    int32_t voicehold;
    int32_t pitchlist[kHowlingPitchList];
    int32_t pitchcount;
    uint8_t peakflags[kHowlingPeakBands][kHowlingPeakFrames];
    int32_t memneedhowling;
    int16_t delayed[kHowlingFrameMax];
    // Configuration.
    int32_t delaymin;
    int32_t channel;
    int32_t samplerate;
    int32_t workmode;
    int32_t alwaysdetect;
    int32_t sensitivity;
    int32_t loudfloormode;
    int32_t bands;
    // Per-frame scratch and the frame last written to the delay line.
    int16_t cur[kHowlingFrameMax];
    int16_t shaped[kHowlingFrameMax];
    int16_t dithered[kHowlingFrameMax];
    int16_t low[zanfo_aem::N_FRAMELEN];
    float levels[kHowlingFrameMax];
    float farf[kHowlingBandFrameMax];
    int16_t treated[kHowlingFrameMax];
    int32_t configured;   // 1 after a successful howling_cfg
    int32_t appliedrate;  // samplerate and delaymin of that howling_cfg
    int32_t applieddelay;
};

Howling* howling_create();
void howling_reset(Howling* h);
// 0, or -1 (logged, nothing changed) for a configuration out of range.
int32_t howling_cfg(Howling* h);
// band 0 of `in` (n samples at `samplerate`) is analysed; 0 before the first detection, then
// `workmode`; with `workmode` 1 the detection (0/1); -1 when refused.
int32_t howling_proc2(Howling* h, const float* const* in, int32_t n, float* const* out);
// One 10 ms frame: the latest detection (0/1), or -1 when refused.
int32_t howling_proc_detectonly10(Howling* h, const int16_t* frame, int32_t n);
// One 20 ms frame: its detection (0/1), or -1 when refused.
int32_t howling_proc_detectonly(Howling* h, const int16_t* frame, int32_t m);
float howling_get_loopdelay(Howling* h);
// 0, or -1 (logged, mode kept) for a mode outside 1..4; a null record is ignored.
int32_t howling_set_workmode(Howling* h, int32_t mode);
void howling_free(Howling* h);

// Band statistics of a spectrum: the loudest band, its level in dB and its ratio to the mean of
// the other bands in dB.
void howling_bandstats(const float* re, const float* im, int32_t N, int32_t nb, int32_t* maxband,
                       float* ratio, float* level);
// Score update for one detection frame (match 0/1) and the judgement; 1 for howling.
int32_t howling_score(Howling* h, int32_t match);

struct HowlingFree {
    void operator()(Howling* h) const { howling_free(h); }
};
using HowlingPtr = std::unique_ptr<Howling, HowlingFree>;

}  // namespace zanfo_apm
