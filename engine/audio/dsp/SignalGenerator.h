#pragma once
// Signal generator into 16-bit PCM: near-Gaussian or uniform noise, a sine (alone, added to a
// signal or multiplied with it) and a repeating chirp from 0 Hz to fs/2; and the far/near jitter,
// a random schedule of far-end and near-end frame counts in which neither side leads by
// `maxdeltaframes` or more. The owner writes the configuration fields, then calls gr_cfg.
// Limits (channels 1 or 2, even n for two channels, fs > 0, param > 0 for the chirp, mult 0 or 1
// for a sine with an input, maxcontineframes 1..maxdeltaframes, valid pointers) are checked on
// every call: a broken one writes nothing, logs one line and returns (0 where a value is due).
// Nothing allocates. Thread contract: one owner, one thread at a time per record; no locks.

#include <cstdint>

namespace zanfo_aem {

// mode: 0 near-Gaussian noise, 1 uniform noise, 8 sine, 9 chirp; 2..7 and others generate nothing.
struct generator_memory {
    int32_t seed;         // noise state; 13579 after gr_reset
    int32_t chirpcount;   // chirp sample counter, first channel
    int32_t chirpcount2;  // chirp sample counter, second channel
    float phase;          // sine phase in radians, within one turn between calls
    int32_t phase_set;    // 0 until the first sine call copies param into phase
    float amp;            // peak amplitude in sample units (set by gr_cfg)
    double inc;           // phase step per sample (set by gr_cfg)
    int32_t mode;
    float gain_db;  // level in dB relative to 32768
    float freq;     // sine frequency in Hz (mode 8)
    float param;    // start phase in radians (mode 8) or sweep period in seconds (mode 9)
    int32_t fs;     // sample rate in Hz
    int32_t channels;
    int32_t mult;  // mode 8 with an input: 0 adds the sine, 1 multiplies by it
};

// Far/near jitter schedule.
struct fnj_memory {
    int32_t fartotal;
    int32_t neartotal;
    int32_t farseed;
    int32_t nearseed;
    int32_t maxcontineframes;  // bound of one draw
    int32_t maxdeltaframes;    // bound of one side's lead
};

// seed = 13579; counters, phase and phase_set = 0; the configuration stays.
void gr_reset(generator_memory* g);
// Derives amp and inc from the configuration (modes 0, 1, 8, 9; others change nothing).
void gr_cfg(generator_memory* g);
// n interleaved samples into out; `in` is null (generate only) or the signal to combine with and
// may equal out. Modes without a generator leave out as it was.
void gr_proc(generator_memory* g, const int16_t* in, int n, int16_t* out);
// n values trunc(sin(phase) * amp + offset) of one channel, the phase advancing as for the sine;
// returns the number of whole turns removed from the phase at the end.
int gr_sinmono_f_proc(generator_memory* g, int32_t* out, int n, float offset);

// fartotal = neartotal = 0; seeds and bounds stay.
void far_near_jitter_init(fnj_memory* j);
// Draws the next pair of run lengths, adds them to the totals; returns nearnum.
int far_near_jitter_run(fnj_memory* j, int* farnum, int* nearnum);

}  // namespace zanfo_aem
