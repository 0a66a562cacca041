#pragma once
// Pitch analysis for the gain control: one 10 ms frame of 16 kHz 16-bit PCM at a time gives the
// pitch lag in milliseconds (0 when the frame is not voiced) and a low-pitched-voice mode flag.
// The four-band voice activity measure lowers the voicing threshold; the signal is whitened by a
// 10th-order LPC filter and searched in three stages (4, 8 and 16 kHz), after the pitch search of
// the speech codec of RFC 6716, with its contour codebooks and lag ranges for 10 ms frames.
// No allocation. Thread contract: a record belongs to the thread that processes its audio.

#include <cstdint>

#include "engine/audio/processing/agc/PitchVad.h"

namespace zanfo_apm {

constexpr int kPitchFrame = 160;
constexpr int kPitchHistory = 960;

struct PitchAnalysis {
    int32_t initialized;  // 1 after pitch_analysis_init
    int32_t Fs_kHz;       // 16
    int32_t unvoiced;     // last result of the core: 1 unvoiced, 0 voiced
    int32_t contour;      // the core's last contour index
    int32_t lags[4];      // lags per 5 ms subframe in 16 kHz samples (two used); 0 when unvoiced
    int32_t voicedmode;   // the low-pitched-voice mode
    int32_t modecount;
    int32_t lowpitchcount;
    float corr;                    // normalised correlation, carried from frame to frame
    float history[kPitchHistory];  // the last 720 samples, the newest frame at the end
    PitchVad vad;
};

// Sets the record up once; a second call while `initialized` is set changes nothing. Returns 0,
// or -1 for a null record.
int32_t pitch_analysis_init(PitchAnalysis* pa);

// Analyses one frame of 160 samples and writes the lag of the frame in ms. Returns the mode flag
// (0 or 1), or -1 (one log line, nothing changed) for a null pointer or an uninitialised record.
int32_t pitch_analysis_proc(const int16_t* frame, float* lag_ms, PitchAnalysis* pa);

// The three-stage search over `frame` (30 ms: 20 ms of memory then nb_subfr 5 ms subframes at
// Fs_kHz; only 16 kHz with two subframes is supported here). Returns 0 voiced, 1 unvoiced (lags
// cleared, corr 0). prev_lag is the previous frame's last lag in Fs_kHz samples, 0 when it was
// unvoiced. Unsupported arguments return 1 with one log line.
int32_t ZanfoApm_silk_pitch_analysis_core_FLP(const float* frame, int32_t* lags, int16_t* lagIndex,
                                              int32_t* contour, float* corr, int32_t prev_lag,
                                              float search_thres1, float search_thres2,
                                              int32_t Fs_kHz, int32_t complexity, int32_t nb_subfr);

}  // namespace zanfo_apm
