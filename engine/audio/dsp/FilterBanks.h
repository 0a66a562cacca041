#pragma once
// One configured filter run over blocks of 16-bit PCM, mono or interleaved stereo, with its
// history kept in a caller-owned record between calls. `filter_memory` holds an FIR (type -1), a
// direct-form I IIR (0), a cascade of second- or fourth-order sections (1) or a moving average
// (2, mono only), in single precision; `filter_memory_d` holds an FIR or IIR in double precision.
// The owner writes the configuration and coefficients, calls the reset, then feeds blocks of one
// constant length (FIR and IIR find the previous block's inputs at offset n). a[0] and each
// section's first denominator coefficient are taken as 1 and never read.
// Results: a value v becomes -32768 below -32768, else min(v, 32767) truncated toward zero (NaN
// gives 0); the moving average truncates its mean.
// Limits are checked on every fliter_proc call: a broken one writes nothing, logs one line
// (source "filters") and returns a negative code. The kernels trust their caller for the
// capacity of the history arrays. No allocation: work blocks live on the stack (1056 samples per
// channel). Thread contract: no locks; one owner, one thread at a time per record.

#include <cstdint>

namespace zanfo_aem {

inline constexpr int kFilterHistory = 1656;      // xhist/yhist per channel, single precision
inline constexpr int kFilterHistoryD = 1256;     // xhist/yhist per channel, double precision
inline constexpr int kFilterCoefficients = 600;  // b, a, sosx, sosy
inline constexpr int kFilterSectionState = 360;  // (order + 1) * nsec, cleared by the reset
inline constexpr int kFilterBlock = 1056;  // samples per channel of the section and stereo paths

// Result codes of fliter_proc / fliter_proc_d / filterNOrNsSec.
inline constexpr int kFilterOk = 0;
inline constexpr int kFilterBadArgument = -1;  // null pointer, bad count, channels or type
inline constexpr int kFilterBadLimits = -2;    // lengths beyond the record's arrays
inline constexpr int kFilterUnstable = -3;     // a section output beyond 1e10: state cleared

enum : int32_t {
    kFilterTypeFir = -1,
    kFilterTypeIir = 0,
    kFilterTypeSections = 1,
    kFilterTypeMovingAverage = 2,
};

// The history and state of one channel.
struct filter_channel {
    int16_t xhist[kFilterHistory];    // last nb - 1 inputs of the previous block, then this block
    int32_t pos;                      // next slot of the moving average
    int32_t sum;                      // window sum of the moving average
    float yhist[kFilterHistory];      // IIR output history, arranged like xhist
    float sosx[kFilterCoefficients];  // section input state, order + 1 values per section
    float sosy[kFilterCoefficients];  // section output state, order + 1 values per section
};

struct filter_memory {
    filter_channel chan[2];        // first channel, then second
    float b[kFilterCoefficients];  // FIR taps, IIR numerator, or order + 1 per section
    float a[kFilterCoefficients];  // denominator; a[0] (each section's first) taken as 1
    int16_t nb;                    // numerator count; window length of the moving average
    int16_t na;                    // denominator count
    int32_t nsec;                  // number of sections (type 1)
    int32_t order;                 // 2 or 4 (type 1)
    int32_t channels;              // 1 or 2
    int32_t type;                  // kFilterType*
};

struct filter_channel_d {
    int16_t xhist[kFilterHistoryD];
    double yhist[kFilterHistoryD];
};

struct filter_memory_d {
    filter_channel_d chan[2];
    double b[kFilterCoefficients];
    double a[kFilterCoefficients];
    int16_t nb;
    int16_t na;
    int32_t channels;  // 1 or 2
    int32_t type;      // kFilterTypeFir or kFilterTypeIir
};

// Zeroes xhist, pos, sum, yhist and the first 360 values of sosx and sosy of both channels.
void fliter_reset(filter_memory* mem);
// Zeroes xhist and yhist of both channels.
void fliter_reset_d(filter_memory_d* mem);

// Filters n samples (n interleaved samples for two channels); in may equal out. Limits: FIR and
// IIR nb - 1 + n and na - 1 + n within the history per channel, nb and na 1..600; sections order
// 2 or 4, (order + 1) * nsec <= 360, n <= 1056 per channel; stereo n even; moving average
// 1 <= nb <= 1656 and one channel.
int fliter_proc(filter_memory* mem, const int16_t* in, int n, int16_t* out);
int fliter_proc_d(filter_memory_d* mem, const int16_t* in, int n, int16_t* out);

// One-channel kernels. xhist (and yhist) hold at least max(nb, na) - 1 + n values; in may equal
// out.
void filterFIR(int16_t out[], const int16_t in[], int n, int16_t xhist[], const float b[], int nb);
void filterFIR_d(int16_t out[], const int16_t in[], int n, int16_t xhist[], const double b[],
                 int nb);
void filterIIR(int16_t out[], const int16_t in[], int n, float yhist[], int16_t xhist[],
               const float b[], int nb, const float a[], int na);
void filterIIR_d(int16_t out[], const int16_t in[], int n, double yhist[], int16_t xhist[],
                 const double b[], int nb, const double a[], int na);
// The section cascade in place on a float block, section after section; each output is summed
// in double and stored (with the state) in single precision. On an output beyond
// 1e10 in magnitude (or NaN) the sections' state and the block are zeroed, one line is logged and
// kFilterUnstable returned.
int filterNOrNsSec(const float b[], const float a[], int order, int nsec, float x[], int n,
                   float sosx[], float sosy[]);

}  // namespace zanfo_aem
