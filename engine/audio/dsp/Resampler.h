#pragma once
// A rational-ratio sample-rate converter for 16-bit PCM, mono or interleaved stereo: the rates'
// ratio reduced to L / M (interpolate by L, decimate by M) and one of seven single-precision
// kernels chosen by `mode`: zero-stuffing with a Chebyshev II lowpass (mode 0), or linear
// interpolation with the lowpass before it, after it or without it (modes 1 to 5; mode 5 is plain
// linear interpolation). The linear kernels delay by one input sample: output k stands for input
// time k * M / L - 1, and the first output after configuration is 0.
// Use: write insamplerate, channel, outsamplerate, order, nofilter and mode, call resample_init,
// then resample_proc per block. Block lengths may vary; fractional positions carry over.
// Limits (L <= 4800, M <= 6400, 0 <= order <= 80, rates > 0, channel 1 or 2, a kernel in force
// that serves the ratio, a lowpass whose single-precision sections are stable, non-negative
// counts, valid pointers) are the caller's preconditions: a violation stops the process with the
// fatal check report (RunTimeChecks.h), as do resample_proc on a record never configured and a
// failed allocation of a kernel's work buffers. Orders of 20 and more are stable at every ratio;
// lower orders can round to an unstable section once max(L, M) exceeds 64.
// Allocation: on one channel, mode 5 and the zero-stuffing kernels allocate nothing; the linear
// kernels with the lowpass and the stereo path allocate their work buffers per call. The record
// holds no heap storage (about 60 KB).
// Cost: the zero-stuffing kernels run every section over every one of the n * L stuffed samples
// (the sections are recursive), but all sections advance together, one sample apart, in vector
// lanes (eight on processors with 256-bit registers unless the environment holds
// ZANFO_RESAMPLE_LANES=4, else four); the samples a decimation drops are not converted.
// Thread contract: no locks; one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_apm {

inline constexpr int32_t kResampleMaxL = 4800;
inline constexpr int32_t kResampleMaxM = 6400;
inline constexpr int32_t kResampleMaxOrder = 80;
inline constexpr int kResampleCoefficients = 120;  // 40 sections of three

struct Resample;

// The running state of one channel.
struct ResampleChannel {
    float xhist[kResampleCoefficients];  // cascade inputs, three per section (current first)
    float yhist[kResampleCoefficients];  // cascade outputs, same layout
    int32_t decimphase;  // index of the next kept sample, relative to the next block
    int32_t linpos;      // input position of the next interpolated output, relative likewise
    int32_t linphase;    // 0 .. L - 1 into the interpolation tables
    int32_t lastsample;  // last raw input of the previous block
    float lastsamplef;   // last filtered input of the previous block (D_I_linear)
};

// One channel of n samples; *outlen receives the number written.
using ResampleKernel = void (*)(ResampleChannel* state, const Resample* rs, const int16_t* in,
                                int32_t n, int16_t* out, int32_t* outlen);

struct Resample {
    // Configuration, written by the owner.
    int32_t insamplerate;   // Hz, > 0
    int32_t channel;        // 1, or 2 for interleaved stereo
    int32_t outsamplerate;  // Hz, > 0
    int32_t order;          // lowpass order, even in practice; order / 2 sections run
    int32_t nofilter;       // 1: plain decimation in mode 0 when only decimation is needed
    int32_t mode;           // 0 .. 5; another value keeps the kernel in force
    // Derived by resample_cfg.
    int32_t L;                       // outsamplerate / gcd
    int32_t M;                       // insamplerate / gcd
    float b[kResampleCoefficients];  // sections' numerators, section k at 3k .. 3k + 2
    float a[kResampleCoefficients];  // sections' denominators, a[3k] = 1 (not read)
    int32_t linstep[kResampleMaxL];
    float linfrac[kResampleMaxL];
    float lin1mfrac[kResampleMaxL];
    ResampleKernel kernel = nullptr;  // null until the first configuration
    ResampleChannel state[2];         // mono or left, right
};

// Derives L and M, checks the limits, chooses the kernel, designs the lowpass (for L = M a
// pass-through: the cutoff would sit at Nyquist), builds the interpolation tables for the linear
// kernels and D_plain, and clears both channel states (linphase = L - 1, everything else 0). A
// mode outside 0..5 keeps the kernel in force, which must exist and serve the new ratio.
void resample_cfg(Resample* rs);
// resample_cfg, then clears both channel states again.
void resample_init(Resample* rs);
// n samples in total (both channels for stereo; an odd last stereo sample is ignored); *outlen
// receives the total written. `out` has room for (L / M + 1) * n samples (integer division).
void resample_proc(Resample* rs, const int16_t* in, int32_t n, int16_t* out, int32_t* outlen);

// The kernels (one channel each).
void I_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
               int16_t* out, int32_t* outlen);  // zero-stuffing by L, lowpass (M = 1)
void I_D_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                 int16_t* out, int32_t* outlen);  // zero-stuffing, lowpass, decimation
void D_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
               int16_t* out, int32_t* outlen);  // lowpass, decimation by M (L = 1)
void D_plain(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n, int16_t* out,
             int32_t* outlen);  // decimation by M without filter (L = 1)
void I_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
              int16_t* out, int32_t* outlen);  // linear interpolation, no filter
void I_D_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                int16_t* out, int32_t* outlen);  // linear interpolation, lowpass over the output
void D_I_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                int16_t* out, int32_t* outlen);  // lowpass over the input, linear interpolation

// Interpolation tables for r = M / L: for j = 0 .. L - 1, x_j = (j + 1) r (x_{L-1} = M),
// linstep[j] = trunc(x_j) - trunc(j r), linfrac[j] = x_j - trunc(x_j), lin1mfrac[j] = 1 -
// linfrac[j]. 1 <= L <= 4800, M >= 1.
void lineartable_cfg(int32_t M, int32_t L, int32_t* linstep, float* linfrac, float* lin1mfrac);

// Runs nsec direct-form I sections of order `order` (order + 1 coefficients and history slots
// each) in place over n samples, section after section; outputs below 1e-6 in magnitude become
// 0. An output beyond 1e10 in magnitude (an unstable design) stops the process with the fatal
// check report. Order 2 runs the sections staggered in vector lanes with the same bits.
void filterc(const float* b, const float* a, int32_t order, int32_t nsec, float* x, int32_t n,
             float* xhist, float* yhist);

}  // namespace zanfo_apm
