#pragma once
// A second-order IIR section designed from a type, a centre or corner frequency, a quality
// parameter and a gain by the cookbook formulas (bilinear transform of analog prototypes), run in
// double precision over interleaved 16-bit PCM of one or two channels. Outputs are clamped to
// -32767 .. 32767 and truncated toward zero.
// Design results: 0 designed, 1 refused (unknown type, unsupported q form, A == 1 for peaking and
// low shelf, a non-finite coefficient, bad rate or channels), 5 when f0 > fs / 2. Messages go
// through AEM_LOG (source "biquad"). Ownership: Biquad_Create hands out a heap record that
// Biquad_Destroy frees; C++ callers hold it in a BiquadPtr. Thread contract: no locks; one owner,
// one thread at a time per record.

#include <cstdint>
#include <memory>

namespace zanfo_aem {

enum : int32_t {
    kBiquadLowPass = 0,
    kBiquadHighPass = 1,
    kBiquadPeaking = 2,
    kBiquadLowShelf = 3,
    kBiquadHighShelf = 4,
};

// How q is read; alpha is the cookbook's bandwidth term, w0 = 2 pi f0 / fs.
enum : int32_t {
    kBiquadBandwidthHz = 0,      // sin(w0) q / (2 f0)
    kBiquadUnsupported = 1,      // refused
    kBiquadBandwidthTan = 2,     // tan(pi q / fs)
    kBiquadBandwidthOctave = 3,  // sin(w0) sinh(ln 2 / 2 q w0 / sin(w0))
    kBiquadQuality = 4,          // sin(w0) / (2 q)
    kBiquadShelfSlope = 5,       // sin(w0) / 2 sqrt((A + 1/A)(1/q - 1) + 2)
};

struct biquad_memory {
    double gain_db;
    double f0;
    double q;
    int32_t qtype;
    int32_t ftype;
    double b0, b1, b2, a0, a1, a2;  // b0..a2 divided by a0; a0 kept undivided
    int32_t x1[2], x2[2];           // previous inputs per channel
    double y1[2], y2[2];            // previous outputs per channel, unclamped
    int32_t fs;
    int32_t channels;
};

// Allocates, fills (qtype 5 for the shelves, 4 otherwise) and designs a record; null, after
// printing "Biquad_Create: init fail:%d\n", when the design fails.
biquad_memory* Biquad_Create(int fs, int channels, int ftype, int f0, float q, float gain_db);
// Refills and redesigns; the design result, or -1 for a null record.
int Biquad_Set(biquad_memory* mem, int fs, int channels, int ftype, int f0, float q, float gain_db);
// The design from the record's fields; 0, 1 or 5 (see above). On 5 the record is unchanged; on 1
// the coefficients are zero with a0 = 1 (silence).
int rtcm_biquad_getopts(biquad_memory* mem);
// Filters `frames` interleaved frames, *outframes = frames; in may equal out. A null record
// copies `frames` samples unchanged. Returns 0, or -1 for bad arguments (nothing written).
int Biquad_Process(biquad_memory* mem, const int16_t in[], int frames, int16_t out[],
                   int* outframes);
// Runs `count` mono records in series over `frames` samples in place, as Biquad_Process on each
// record in turn would, with the same bits: on x86-64 the sections run side by side in vector
// lanes, one sample apart. Null records are skipped. Returns 0, or -1 for bad arguments or a
// record that is not mono (nothing changed).
int Biquad_ProcessCascade(biquad_memory* const* mems, int count, int16_t data[], int frames);
// Frees a record; null is ignored.
void Biquad_Destroy(biquad_memory* mem);

struct BiquadDeleter {
    void operator()(biquad_memory* mem) const { Biquad_Destroy(mem); }
};
using BiquadPtr = std::unique_ptr<biquad_memory, BiquadDeleter>;

}  // namespace zanfo_aem
