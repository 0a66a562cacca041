#pragma once
// The digital compressor of the gain control: a 32-entry gain table from the compression gain
// and target level, two energy detectors (near and far end), and the per-frame gain that follows
// the signal envelope through the table, held down by a gate and cut by overload steps so that
// no output sample wraps. Integer arithmetic only; records are caller-owned and plain.
// Refusals (null records, wrong frame sizes or band counts, unsupported rates) return -1 with one
// line on the voice-processing log and change nothing.
// Thread contract: a record belongs to the thread that processes its audio.

#include <cstdint>

namespace zanfo_apm {

// Energy detector over 10 ms frames at 8 or 16 kHz.
struct AgcVad {
    int32_t downstate[8];  // half-rate downsampler state
    int16_t hpstate;       // first-order high-pass state
    int16_t counter;       // updates so far, up to 250; 3 after init
    int16_t logratio;      // log-likelihood ratio of speech, Q10, within +-2048
    int16_t meanlong;      // Q10
    int32_t varlong;       // Q8
    int16_t stdlong;       // Q10
    int16_t meanshort;     // Q10
    int32_t varshort;      // Q8
    int16_t stdshort;      // Q10
};

// One compressor per channel.
struct DigitalAgc {
    int32_t slowenv;        // slow envelope of the squared signal
    int32_t fastenv;        // fast envelope
    int32_t gain;           // gain at the end of the last frame, Q16
    int32_t gaintable[32];  // Q16, indexed by the leading zeros of the envelope
    int16_t gateprev;       // smoothed gate value
    AgcVad nearvad;
    AgcVad farvad;
};

// Fills the 32 gains. Returns 0, or -1 (table untouched) when the derived gain difference falls
// outside 0..127 (compression gains outside -1..191 dB) or the table is null. Entries whose gain
// does not fit 32 bits saturate at INT32_MAX.
int32_t Agc_CalculateGainTable(int32_t* gaintable, int16_t compressionGaindB,
                               int16_t targetLevelDbfs, uint8_t limiterEnable,
                               int16_t analogTarget);

// Initial envelopes, 0 dB gain and fresh detectors. Returns 0, or -1 for a null record.
int32_t Agc_InitDigital(DigitalAgc* agc);

// Resets one detector to its initial values.
void Agc_InitVad(AgcVad* vad);

// One 10 ms frame (n = 80 or 160) through the detector; returns the new log ratio. A null
// record or input, or another n, logs one line and returns 0 with the state unchanged.
int16_t Agc_ProcessVad(AgcVad* vad, const int16_t* in, int32_t n);

// A far-end frame (n = 80 or 160) into the far-end detector. Returns 0, or -1 when refused.
int32_t Agc_AddFarendToDigital(DigitalAgc* agc, const int16_t* far, int32_t n);

// One 10 ms frame of 1 to 3 bands (10 ms at 8 kHz is 80 samples per band, 160 at every other
// rate); input and output bands may be the same buffers. Every band gets band 0's gains and every
// output sample is saturated to 16 bits. `lowlevel` is accepted and not used. Returns 0, or -1 for
// a rate other than 8000, 16000, 32000 or 48000, a band count outside 1..3 or a null pointer.
int32_t Agc_ProcessDigital(DigitalAgc* agc, const int16_t* const* inbands, int32_t nbands,
                           int16_t* const* outbands, int32_t samplerate, int16_t lowlevel);

}  // namespace zanfo_apm
