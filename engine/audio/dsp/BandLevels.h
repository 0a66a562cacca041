#pragma once
// A per-band level meter: 512-sample Hann frames without overlap, their power spectrum, and per
// band of 24000 / nbands Hz (integer division) the highest level seen in dB relative to full
// scale, amp = 2 * sqrt(band power / N^2) * 1.6338 and 20 log10(amp / 32768). With
// `avoidclipping` 1 a call in which any framed hop holds a sample beyond +-29000 raises no band.
// The bands are recomputed from the last spectrum on every call, even when no new frame was
// complete. Bins are samplerate / N wide; each bin opens the next band once its frequency reaches
// the band's upper edge (at most one band a bin); power beyond the last band is dropped.
// Setup: set samplerate, nbands, avoidclipping; freqana_reset; freqana_cfg.
// Preconditions, checked with the fatal report of RunTimeChecks.h from "fftfilter":
// 1 <= nbands <= 256, avoidclipping 0 or 1, N <= MAX_FFT_N; the window's own (WindowedFrames.h).
// Any block length is taken (long blocks in pieces of the staging buffer). A null record or
// buffer logs one line and changes nothing. No call allocates; the record stays below 128 KB.
// Thread contract: one owner, one thread at a time per record.

#include <cstdint>

#include "engine/audio/dsp/DftSpectra.h"
#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/WindowedFrames.h"

namespace zanfo_apm {

inline constexpr int32_t MAX_FFT_N = 512;
inline constexpr int32_t kFreqanaMaxBands = 256;

struct AHRAFS {
    zanfo_aem::buf_memory buf;  // staging samples, a linear queue
    OWAS owas;
    RFFTCFG rfftcfg;
    int32_t framecount;                // samples framed so far, counted up to N
    float powspec[MAX_FFT_N / 2 + 1];  // power spectrum of the last frame
    float bandpow[MAX_FFT_N / 2 + 1];  // power per band
    float maxdb[MAX_FFT_N / 2 + 1];    // highest level per band, dB
    float bandwidth;                   // Hz per band
    float binwidth;                    // Hz per bin
    int32_t samplerate;
    int32_t nbands;         // at most 256
    int32_t avoidclipping;  // 0 or 1
};

// Zeroes the spectrum, staging samples and window overlap; every band maximum -150; framecount 0.
void freqana_reset(AHRAFS* fa);
// Empties the staging queue; window 512, hop 512, Hann; FFT tables; band and bin widths.
void freqana_cfg(AHRAFS* fa);
// Frames and analyses n mono samples, then updates the band maxima; returns 0.
int32_t freqana_proc(AHRAFS* fa, const int16_t* pcm, int32_t n);

}  // namespace zanfo_apm
