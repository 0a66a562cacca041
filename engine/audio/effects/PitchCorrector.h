#pragma once
// Pitch correction of one channel of 16-bit PCM: every N/4 samples an FFT autocorrelation of the
// last N samples detects the period, the pitch is pulled toward a fixed note and snapped to the
// nearest allowed note of the mode's scale (a held note then alternates with one semitone above
// in runs of 30 detections), and a pitch-synchronous overlap-add shifter lays Hann-windowed
// fragments of the input, one detected period on each side of their centre, into the output ring
// one corrected period apart. The output lags the input by about N samples; with mix 0 it is the
// input of exactly N - 3 samples earlier. N is 512 at 8000 Hz, 1024 at 16000 and 32000 Hz, 2048 at
// 48000 Hz, otherwise 512 below 88200 Hz and 4096 from there; rates from 8000 to 192000 Hz are
// accepted. The LFO and formant-corrector parameters are kept but never act.
// Results: 0, -1 for a null record or buffer (count 0), -2 for a refusal; every refusal logs one
// line through AEM_LOG (source "pitch_corrector") and changes nothing. A mode off the table logs
// "electroinic sound do not support %d \n", returns -2 and leaves the common defaults in force.
// Ownership: PitchCorrector_Create hands out a heap record that PitchCorrector_Destroy frees (C++
// callers hold a PitchCorrectorPtr). Allocation only at creation; the record stays below 256 KB.
// Thread contract: no locks; one owner, one thread at a time per record.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/dsp/HartleyFft.h"

namespace zanfo_aem {

constexpr int kPitchCorrectorMinRate = 8000;
constexpr int kPitchCorrectorMaxRate = 192000;

class pitch_corrector {
  public:
    // init(samplerate), then SetMode(16). The caller has checked the rate; `fmembvars` is null
    // when memory ran short.
    explicit pitch_corrector(int samplerate);

    // Sizes, windows, constants and zeroed signal state for the rate.
    void init(int samplerate);
    // The common defaults, then the mode's parameter set; -2 (logged, defaults kept) for a mode
    // other than 0 to 9 and 16, else 0. The signal state stays.
    int SetMode(int mode);
    void Reset() {}
    void OnParamChange(int) {}
    // n samples through the corrector; in may equal out. The parameters must be valid
    // (ParametersValid).
    void ProcessDoubleReplacing(const int16_t* in, int16_t* out, int n);
    // True when every parameter is finite, `tune` is positive and the pitch offsets stay within
    // +-1000 semitones or scale notes.
    bool ParametersValid() const;

    // Analysis.
    float aref = 440.0f;  // concert A in Hz, from `tune` on every call
    int32_t fs = 0;
    int32_t cbsize = 0;      // N
    int32_t corrsize = 0;    // N / 2 + 1
    int32_t cbiwr = 0;       // next write index of cbi and cbf
    int32_t cbord = 0;       // read index of cbo
    std::vector<float> cbi;  // input ring
    std::vector<float> cbf;  // filtered input ring (the input: the formant filter never acts)
    std::vector<float> cbo;  // output ring
    std::vector<float> cbwindow;
    std::vector<float> hannwindow;
    std::vector<float> acwinv;  // inverse autocorrelation of cbwindow, 0 where that is tiny
    int32_t noverlap = 4;
    FftMemoryPtr fmembvars;
    std::vector<float> ffttime;    // N
    std::vector<float> fftfreqre;  // N / 2 + 1
    std::vector<float> fftfreqim;  // N / 2 + 1
    float pmax = 0.0f;
    float pmin = 0.0f;
    int32_t nmax = 0;
    int32_t nmin = 0;
    float vthresh = 0.9f;

    // The last detection: pitch in semitones relative to aref, confidence, corrected pitch.
    float inpitch = 0.0f;
    float conf = 0.0f;
    float outpitch = 0.0f;

    // Formant corrector (never acts: its rings stay empty).
    static constexpr int ford = 7;
    float falph = 0.0f;
    float flamb = 0.0f;
    float fk[ford] = {};
    float fb[ford] = {};
    float fc[ford] = {};
    float frb[ford] = {};
    float frc[ford] = {};
    float fsig[ford] = {};
    float fsmooth[ford] = {};
    std::vector<float> fbuff[ford];
    float ftvec[ford] = {};
    float fhp = 0.0f;
    float flpa = 0.0f;
    float fmute = 1.0f;
    float fmutealph = 0.0f;

    // Pitch shifter.
    float phprdd = 0.01f;  // default period in seconds
    double inphinc = 0.0;  // input periods per sample
    double outphinc = 0.0;
    double phincfact = 1.0;
    double phasein = 0.0;
    double phaseout = 0.0;
    std::vector<float> frag;  // the last fragment: 2 * fragsize + 1 samples
    int32_t fragsize = 0;     // its half-length in samples, 0 before the first one

    // Steady-note warble.
    float lastout = 0.0f;
    int32_t steady = 0;

    // Parameters (written by SetMode, read by every process call).
    float tune = 440.0f;
    float fixed = 0.0f;
    float pull = 0.0f;
    int32_t notes[12] = {};  // A, Bb, B, C, Db, D, Eb, E, F, Gb, G, Ab: 1 allowed, -1 not
    float amount = 0.0f;
    float smooth = 0.0f;
    float shift = 0.0f;
    int32_t scwarp = 0;
    float lfoamp = 0.0f;
    float lforate = 0.0f;
    float lfoshape = 0.0f;
    float lfosymm = 0.0f;
    int32_t lfoquant = 0;
    int32_t fcorr = 0;
    float fwarp = 0.0f;
    float mix = 1.0f;

  private:
    void DetectPitch();
    float CorrectPitch(float p) const;
    void CaptureFragment(double late);
    void LayFragment(double late);
};

// A record for the rate in mode 16, or null (logged) for a rate outside 8000 .. 192000 Hz or
// short memory.
pitch_corrector* PitchCorrector_Create(int samplerate);
// Frees the record: 0, or -1 (logged) for null.
int PitchCorrector_Destroy(pitch_corrector* pc);
// SetMode: 0, -1 (logged) for null, -2 for a mode off the table (see above).
int PitchCorrector_SetMode(pitch_corrector* pc, int mode);
// n samples of in to out, *count = n: 0; -1 and *count 0 (when count is given) for null
// arguments or n < 0; -2 and *count 0 when a parameter field holds a non-finite or out-of-range
// value. Refusals log one line and leave the record and out untouched.
int PitchCorrector_Process(pitch_corrector* pc, const int16_t* in, int n, int16_t* out, int* count);

struct PitchCorrectorDeleter {
    void operator()(pitch_corrector* pc) const { PitchCorrector_Destroy(pc); }
};
using PitchCorrectorPtr = std::unique_ptr<pitch_corrector, PitchCorrectorDeleter>;

}  // namespace zanfo_aem
