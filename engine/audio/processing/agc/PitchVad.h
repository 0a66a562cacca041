#pragma once
// The four-band voice activity measure of the pitch analysis, in fixed point: the frame is split
// into 0-1, 1-2, 2-4 and 4-8 kHz (at 16 kHz) by three two-band all-pass stages, noise levels are
// tracked per band, and the band SNRs give the speech activity (Q8), the spectral tilt (Q15)
// and a quality per band. It follows the speech codec of RFC 6716; the tables are its own.
// Thread contract: a record belongs to the thread that processes its audio.

#include <cstdint>

namespace zanfo_apm {

constexpr int kPitchVadBands = 4;

struct PitchVad {
    int32_t framelen;                         // samples per frame (10 or 20 ms at fs_kHz)
    int32_t anastate[2];                      // 0-8 kHz split
    int32_t anastate1[2];                     // 0-4 kHz split
    int32_t anastate2[2];                     // 0-2 kHz split
    int32_t xnrgsubfr[kPitchVadBands];        // energy of the previous look-ahead subframe
    int32_t nrgratiosmth_q8[kPitchVadBands];  // smoothed energy-to-noise ratios
    int16_t hpstate;                          // differentiator state of the lowest band
    int32_t nl[kPitchVadBands];               // noise levels
    int32_t inv_nl[kPitchVadBands];           // their inverses
    int32_t noiselevelbias[kPitchVadBands];
    int32_t counter;                           // frames seen, for the faster start
    int32_t tilt_q15;                          // output: spectral tilt
    int32_t fs_kHz;                            // 8, 12 or 16
    int32_t activity_q8;                       // output: speech activity, 0..255
    int32_t band_quality_q15[kPitchVadBands];  // output: quality per band
};

// Clears the running state and sets the published initial noise levels; keeps `framelen` and
// `fs_kHz`. Returns 0, or -1 for a null record.
int32_t pitch_vad_init(PitchVad* vad);

// One frame of `framelen` samples. Returns 0, or -1 (one log line, nothing changed) for a null
// record or frame, or a frame length other than 10 or 20 ms at 8, 12 or 16 kHz.
int32_t pitch_vad_proc(PitchVad* vad, const int16_t* frame);

}  // namespace zanfo_apm
