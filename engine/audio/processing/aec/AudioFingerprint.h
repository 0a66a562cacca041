#pragma once
// Audio fingerprints and the lag search between two fingerprint streams.
// AFP: 16-bit PCM in, resampled to an internal rate (5535 Hz in mode 1), cut into hops of 64
// samples; from the fourth hop on each hop gives one 32-bit fingerprint of a 256-sample Hann
// window (bit m set when the energy difference of log-spaced bands m and m+1 grew since the last
// window) and, with `wantlevel`, one mean envelope level in dB per hop.
// FPAU: two extractors, `ori` (reference, the far end) and `tbi` (signal under test), their
// fingerprint histories and the search for the lag with the fewest differing bits, gated by level
// and voice activity. The accepted lag is `delay` in hops (-123 while none is known).
// Use: the owner sets the configuration fields, calls the reset, then the cfg function; frames
// follow. A near-side search over histories unchanged since the previous one is not repeated.
// Caller values out of range (mode, rates the converter cannot serve, history lengths
// beyond the 500-value histories, more than 15 hops per call, unequal sides) are refused: -1 and
// one line of the voice-processing log, nothing changed. No call allocates.
// Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>

#include "engine/audio/dsp/DftSpectra.h"
#include "engine/audio/dsp/LevelEnvelope.h"
#include "engine/audio/dsp/PitchSmoothing.h"
#include "engine/audio/dsp/Resampler.h"
#include "engine/audio/dsp/SampleBuffers.h"
#include "engine/audio/dsp/WindowedFrames.h"

namespace zanfo_apm {

inline constexpr int32_t WINDOWLEN_SAMPLE = 1024;
inline constexpr int32_t kAfpBands = 33;
inline constexpr int32_t kAfpHop = 64;
inline constexpr int32_t kAfpWindow = 256;
inline constexpr int32_t kAfpMaxHops = 15;           // fingerprints per afp_proc call
inline constexpr int32_t kFpcertifyMaxPairHops = 8;  // per fpcertify_proc call
inline constexpr int32_t kFpcertifyMarker = 123456789;
inline constexpr int32_t kFpcertifyUnset = -123;

struct AFP {
    Resample rs;                  // input rate to internal rate, linear interpolation
    Envelope env;                 // level per hop
    zanfo_aem::buf_memory stage;  // resampled samples waiting for a whole hop
    OWAS owas;
    RFFTCFG rfft;
    int32_t framed;  // samples framed since reset, counted up to N
    float prev_energy[kAfpBands];
    float re[WINDOWLEN_SAMPLE];
    float im[WINDOWLEN_SAMPLE];
    int32_t band_edge[kAfpBands + 1];
    double frame_period;   // seconds per window
    float maxfreq;         // upper band limit, Hz
    int32_t samplerate;    // input rate
    int32_t wantlevel;     // 1: one level per hop
    int32_t mode;          // 0, 1 or 2
    int32_t internalrate;  // N / frame_period, truncated (set by afp_cfg)
};

// One lag search: best and second-best lag with their bit errors, over lags 0..J with near
// history start t0 and length L.
struct AfpLagSearch {
    int32_t best_lag;
    int32_t best_err;
    int32_t second_lag;
    int32_t second_err;
    int32_t J;
    int32_t t0;
    int32_t L;
};

struct FPAU {
    zanfo_aem::valueagv_memory vadwin;
    AFP ori;
    AFP tbi;
    zanfo_aem::buf32_memory orihist;
    zanfo_aem::buf32_memory tbihist;
    int32_t oricount;
    int32_t orilevelcount;
    uint32_t orifp[kAfpMaxHops];
    float orilevel[kAfpMaxHops];
    int32_t tbicount;
    int32_t tbilevelcount;
    uint32_t tbifp[kAfpMaxHops];
    float tbilevel[kAfpMaxHops];
    float delayms;
    int32_t delayconfirm;
    int32_t candidate;
    int32_t hasest;
    int32_t delay;
    int32_t updated;
    int32_t minerr;
    float vadratio;
    float maxlevel;
    float maxconf_long;
    float maxconf_short;
    float maxconf_quiet;
    int32_t silence;
    int32_t speech;
    int32_t found;
    int32_t strong;
    int32_t loudhold;
    int32_t thrstrong;
    int32_t thrfound;
    int32_t thraccept;
    int32_t maxlag;
    int32_t bandskip;
    // Configuration.
    int32_t histshort;
    int32_t histquiet;
    float lowcut;
    int32_t afpmode;
    int32_t orisamplerate;
    int32_t tbisamplerate;
    int32_t histlen;  // in use
    int32_t histlong;
    float ratiofound;
    float ratioaccept;  // in use
    float ratioacceptbase;
    float vadthr;
    float levelthr;
    float vadratiothr;
    int32_t maxdelayms;
    int32_t jumpms;
    int32_t orimarker;
    int32_t tbimarker;
    // The last search of the near side, valid while neither history changed since.
    int32_t searchfresh;
    AfpLagSearch lastsearch;
};

// Extractor.
void afp_reset(AFP* afp);
// After samplerate, wantlevel and mode are set. 0, or -1 for a mode outside 0..2 or a rate the
// converter cannot take to the internal rate.
int32_t afp_cfg(AFP* afp);
// fp and level receive up to 15 values each; 0, or -1 (nothing changed) for a call that would
// give more than 15 hops, a negative n or missing buffers.
int32_t afp_proc(AFP* afp, const int16_t* pcm, int32_t n, uint32_t* fp, int32_t* fpcount,
                 float* level, int32_t* levelcount);

// Matcher.
void fpcertify_reset(FPAU* fp);
// 0, or -1 for unequal rates, a bad mode or history lengths that do not fit the histories.
int32_t fpcertify_cfg(FPAU* fp);
// Far side of the delay search; 0, or -1 when refused.
int32_t fpcertify_proc_ecdelay_far(FPAU* fp, const int16_t* ori, int32_t n);
// Near side and search; 0, or -1 when refused.
int32_t fpcertify_proc_ecdelay_near(FPAU* fp, const int16_t* tbi, int32_t n, int32_t keepfirst);
// Both sides of equal length in one call: `found` (0 or 1), or -1 when refused.
int32_t fpcertify_proc(FPAU* fp, const int16_t* ori, int32_t orilen, const int16_t* tbi,
                       int32_t tbilen);
// Copies the last far results of `from` into `to` and marks them as given.
void fpcertify_copyfar(FPAU* to, const FPAU* from);

// Differing bits of n fingerprint pairs a[k] ^ b[k] under mask (n >= 0).
int32_t afp_biterrors(const uint32_t* a, const uint32_t* b, int32_t n, uint32_t mask);

// The bit errors of lags j = 0..J: errs[j] = afp_biterrors(ori + j, tbi, L, mask); ori holds at
// least J + L values, errs J + 1.
void afp_lagerrors(const uint32_t* ori, const uint32_t* tbi, int32_t J, int32_t L, uint32_t mask,
                   int32_t* errs);

// Bits compared per fingerprint: 32 - bandskip.
int32_t fpcertify_bits(const FPAU* fp);

}  // namespace zanfo_apm
