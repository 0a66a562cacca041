/*
 * Filters blocks of 16-bit samples and carries the state from one block to the next. Process
 * checks the arguments, lets CheckSingle or CheckDouble compare the record with the array sizes,
 * then hands each channel and its own history to RunChannel, which picks the kernel by type. The
 * direct-form kernels place the block behind the carried history, so a negative index from the
 * block's start reaches older samples. Because that carry looks at offset n, successive blocks
 * must have equal length unless the history is reset between them. The public one-channel
 * functions run the same kernels on arrays the caller supplies.
 */
#include "engine/audio/dsp/FilterBanks.h"

#include <cmath>
#include <cstring>

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/dsp/ChannelLayout.h"

namespace zanfo_aem {

namespace filter_detail {
namespace {

constexpr const char* kSource = "filters";

template <typename T>
inline int16_t ToS16(T v) {
    // The range tests come before the cast, since converting an out-of-range float to int16_t is
    // undefined. NaN fails the three comparisons and reaches the last return. In range the cast
    // truncates: 99.9 gives 99 and -99.9 gives -99.
    if (v >= T(32767)) return 32767;
    if (v > T(-32768)) return static_cast<int16_t>(v);
    if (v <= T(-32768)) return -32768;
    return 0;  // NaN
}

template <typename T>
inline T FlushTiny(T v) {
    // A decaying feedback loop would otherwise sink into subnormal numbers, which many processors
    // handle slowly. NaN compares false and passes through unchanged.
    return std::fabs(v) < T(1e-6) ? T(0) : v;
}

// Moves the last `keep` values of the previous block (at offset n) to the front.
template <typename T>
inline void CarryHistory(T* hist, int keep, int n) {
    // memmove is needed because the ranges overlap when keep > n. With keep = 3 and n = 2 the
    // array holds five values, and those at 2, 3 and 4 move to 0, 1 and 2. An empty block leaves
    // the history as it was.
    if (keep > 0 && n > 0) std::memmove(hist, hist + n, sizeof(T) * static_cast<size_t>(keep));
}

template <typename Acc, typename Coef>
void Fir(int16_t* out, const int16_t* in, int n, int16_t* xhist, const Coef* b, int nb) {
    CarryHistory(xhist, nb - 1, n);
    // x[0] is the first new sample and x[-1] the last one of the previous block. With nb = 3, x is
    // xhist + 2, so x[0 - 2] reads xhist[0].
    int16_t* x = xhist + nb - 1;
    // The input is copied before the first output is written, which is what lets `in` and `out` be
    // the same array.
    std::memmove(x, in, sizeof(int16_t) * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Acc acc = 0;
        for (int k = 0; k < nb; ++k) acc += b[k] * static_cast<Acc>(x[i - k]);
        out[i] = ToS16(acc);
    }
}

// The sixth-order direct form with its coefficients and last outputs held in registers; the
// sums run in the same order as the general loop below.
template <typename Acc>
void Iir6(int16_t* out, const int16_t* in, int n, Acc* yhist, int16_t* xhist, const Acc* b,
          const Acc* a) {
    CarryHistory(xhist, 5, n);
    int16_t* x = xhist + 5;
    std::memmove(x, in, sizeof(int16_t) * static_cast<size_t>(n));
    // Only the carried outputs are flushed, once per block, so the inner loop stays free of the
    // test. The ascending order is safe when n < 5, as each read lies at or ahead of its write.
    for (int j = 0; j < 5; ++j) yhist[j] = FlushTiny(yhist[j + n]);
    Acc* y = yhist + 5;
    const Acc b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5];
    const Acc a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5];
    Acc y1 = y[-1], y2 = y[-2], y3 = y[-3], y4 = y[-4], y5 = y[-5];
    for (int i = 0; i < n; ++i) {
        Acc acc = 0;
        acc += b0 * static_cast<Acc>(x[i]);
        acc += b1 * static_cast<Acc>(x[i - 1]);
        acc += b2 * static_cast<Acc>(x[i - 2]);
        acc += b3 * static_cast<Acc>(x[i - 3]);
        acc += b4 * static_cast<Acc>(x[i - 4]);
        acc += b5 * static_cast<Acc>(x[i - 5]);
        Acc fb = 0;
        fb += a1 * y1;
        fb += a2 * y2;
        fb += a3 * y3;
        fb += a4 * y4;
        fb += a5 * y5;
        const Acc v = acc - fb;
        // The unrounded, unclamped value is stored and fed back; clipping happens only in the copy
        // to `out`. The last five values of y are what the next call finds at yhist[n] to yhist[n
        // + 4].
        y[i] = v;
        y5 = y4;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = v;
    }
    for (int i = 0; i < n; ++i) out[i] = ToS16(y[i]);
}

template <typename Acc>
void Iir(int16_t* out, const int16_t* in, int n, Acc* yhist, int16_t* xhist, const Acc* b, int nb,
         const Acc* a, int na) {
    // This shortcut must give the same results as the loop below, so a change to the arithmetic or
    // the flushing belongs in both.
    if (nb == 6 && na == 6) return Iir6(out, in, n, yhist, xhist, b, a);
    CarryHistory(xhist, nb - 1, n);
    int16_t* x = xhist + nb - 1;
    std::memmove(x, in, sizeof(int16_t) * static_cast<size_t>(n));
    for (int j = 0; j < na - 1; ++j) yhist[j] = FlushTiny(yhist[j + n]);
    Acc* y = yhist + na - 1;
    for (int i = 0; i < n; ++i) {
        Acc acc = 0;
        for (int k = 0; k < nb; ++k) acc += b[k] * static_cast<Acc>(x[i - k]);
        Acc fb = 0;
        // k starts at 1 because a[0] counts as 1. With na = 1 the loop does not run and the filter
        // has no feedback.
        for (int k = 1; k < na; ++k) fb += a[k] * y[i - k];
        y[i] = acc - fb;
    }
    for (int i = 0; i < n; ++i) out[i] = ToS16(y[i]);
}

void MovingAverage(filter_channel& ch, int nb, const int16_t* in, int n, int16_t* out) {
    const float scale = 1.0f / static_cast<float>(nb);
    for (int i = 0; i < n; ++i) {
        const int16_t v = in[i];
        // Running sum over a ring of nb samples: the oldest leaves and the new one enters, so the
        // cost does not grow with nb. After a reset with nb = 4, a constant input of 100 gives 25,
        // 50, 75, 100. The sum stays within 1656 x 32768 = 54263808 in magnitude, which fits
        // int32_t. Changing nb without a reset would leave `sum` out of step with the window.
        ch.sum = ch.sum - ch.xhist[ch.pos] + v;
        ch.xhist[ch.pos] = v;
        ch.pos = ch.pos + 1 == nb ? 0 : ch.pos + 1;
        out[i] = static_cast<int16_t>(static_cast<float>(ch.sum) * scale);
    }
}

int Sections(const filter_memory& mem, filter_channel& ch, const int16_t* in, int n, int16_t* out) {
    float work[kFilterBlock];
    for (int i = 0; i < n; ++i) work[i] = in[i];
    // The cascade works in place on the float copy, so values between sections are not clipped to
    // 16 bits. When it reports instability it has zeroed `work`, and the block comes out silent
    // along with the error code.
    const int rc = filterNOrNsSec(mem.b, mem.a, mem.order, mem.nsec, work, n, ch.sosx, ch.sosy);
    for (int i = 0; i < n; ++i) out[i] = ToS16(work[i]);
    return rc;
}

// Runs one channel of a single-precision record.
int RunChannel(filter_memory& mem, filter_channel& ch, const int16_t* in, int n, int16_t* out) {
    switch (mem.type) {
        case kFilterTypeFir:
            Fir<float>(out, in, n, ch.xhist, mem.b, mem.nb);
            return kFilterOk;
        case kFilterTypeIir:
            Iir<float>(out, in, n, ch.yhist, ch.xhist, mem.b, mem.nb, mem.a, mem.na);
            return kFilterOk;
        case kFilterTypeSections:
            return Sections(mem, ch, in, n, out);
        // CheckSingle has already refused unknown types, so this branch runs the moving average. A
        // new type needs a case both there and here.
        default:
            MovingAverage(ch, mem.nb, in, n, out);
            return kFilterOk;
    }
}

int RunChannel(filter_memory_d& mem, filter_channel_d& ch, const int16_t* in, int n, int16_t* out) {
    if (mem.type == kFilterTypeFir)
        Fir<double>(out, in, n, ch.xhist, mem.b, mem.nb);
    else
        Iir<double>(out, in, n, ch.yhist, ch.xhist, mem.b, mem.nb, mem.a, mem.na);
    return kFilterOk;
}

bool DirectFormFits(const char* name, int nb, int na, bool iir, int per_channel, int history) {
    // History and block share one array. In single precision, nb = 600 leaves room for 1656 - 599
    // = 1057 samples; in double, 1256 - 599 = 657. `na` is ignored for an FIR.
    const bool ok =
        nb >= 1 && nb <= kFilterCoefficients && nb - 1 + per_channel <= history &&
        (!iir || (na >= 1 && na <= kFilterCoefficients && na - 1 + per_channel <= history));
    if (!ok)
        AEM_LOG(kSource, "%s: nb=%d na=%d n=%d beyond the history\n", name, nb, na, per_channel);
    return ok;
}

int CheckSingle(const filter_memory& mem, int n) {
    const int per_channel = mem.channels == 2 ? n / 2 : n;
    switch (mem.type) {
        case kFilterTypeFir:
        case kFilterTypeIir:
            return DirectFormFits("fliter_proc", mem.nb, mem.na, mem.type == kFilterTypeIir,
                                  per_channel, kFilterHistory)
                       ? kFilterOk
                       : kFilterBadLimits;
        case kFilterTypeSections:
            // The limit is the part of sosx and sosy that fliter_reset clears: 360 values allow
            // 120 sections of order 2 or 72 of order 4. The block limit protects the `work` array
            // in Sections.
            if ((mem.order != 2 && mem.order != 4) || mem.nsec < 0 ||
                (mem.order + 1) * mem.nsec > kFilterSectionState || per_channel > kFilterBlock) {
                AEM_LOG(kSource, "fliter_proc: order=%d nsec=%d n=%d beyond the sections' limits\n",
                        mem.order, mem.nsec, per_channel);
                return kFilterBadLimits;
            }
            return kFilterOk;
        case kFilterTypeMovingAverage:
            // `pos` indexes xhist directly, so a position outside the window must be stopped here.
            // Only chan[0] is examined because this type is mono.
            if (mem.channels != 1 || mem.nb < 1 || mem.nb > kFilterHistory || mem.chan[0].pos < 0 ||
                mem.chan[0].pos >= mem.nb) {
                AEM_LOG(kSource, "fliter_proc: moving average nb=%d pos=%d channels=%d\n", mem.nb,
                        mem.chan[0].pos, mem.channels);
                return kFilterBadLimits;
            }
            return kFilterOk;
        default:
            AEM_LOG(kSource, "fliter_proc: unknown type %d\n", mem.type);
            return kFilterBadArgument;
    }
}

int CheckDouble(const filter_memory_d& mem, int n) {
    if (mem.type != kFilterTypeFir && mem.type != kFilterTypeIir) {
        AEM_LOG(kSource, "fliter_proc_d: unknown type %d\n", mem.type);
        return kFilterBadArgument;
    }
    const int per_channel = mem.channels == 2 ? n / 2 : n;
    return DirectFormFits("fliter_proc_d", mem.nb, mem.na, mem.type == kFilterTypeIir, per_channel,
                          kFilterHistoryD)
               ? kFilterOk
               : kFilterBadLimits;
}

// Shared by both records: argument checks, then mono straight through or stereo split, filtered
// per channel with its own history, and interleaved back.
template <typename Memory, typename Check>
int Process(const char* name, Memory* mem, const int16_t* in, int n, int16_t* out, Check check) {
    if (!mem || !in || !out || n < 0) {
        AEM_LOG(kSource, "%s: bad arguments mem=%p in=%p out=%p n=%d\n", name,
                static_cast<const void*>(mem), static_cast<const void*>(in),
                static_cast<const void*>(out), n);
        return kFilterBadArgument;
    }
    // The stereo bound protects the two stack arrays below; a mono block's length is left to
    // `check`.
    if (mem->channels != 1 && (mem->channels != 2 || n % 2 != 0 || n / 2 > kFilterBlock)) {
        AEM_LOG(kSource, "%s: channels=%d n=%d\n", name, mem->channels, n);
        return kFilterBadArgument;
    }
    // The check runs even for an empty block, so a bad configuration is reported before the early
    // return, which leaves the history untouched.
    if (const int rc = check(*mem, n); rc != kFilterOk) return rc;
    if (n == 0) return kFilterOk;
    if (mem->channels == 1) return RunChannel(*mem, mem->chan[0], in, n, out);

    const int half = n / 2;
    int16_t left[kFilterBlock];
    int16_t right[kFilterBlock];
    // Splitting is given the interleaved count n, joining the per-channel count `half`.
    ChanelConvert(1, 2, n, in, nullptr, left, right);
    const int rc_left = RunChannel(*mem, mem->chan[0], left, half, left);
    // The right channel runs even if the left one failed, so both histories advance by the same
    // block. If both fail, the left code is returned.
    const int rc_right = RunChannel(*mem, mem->chan[1], right, half, right);
    ChanelConvert(2, 1, half, left, right, out, nullptr);
    return rc_left != kFilterOk ? rc_left : rc_right;
}

}  // namespace
}  // namespace filter_detail

// Clears the state and keeps the coefficients and configuration. It must run before the first
// block, which already reads history. It also allows a new block length, since the carry then
// finds zeros at whatever offset it uses.
void fliter_reset(filter_memory* mem) {
    if (!mem) {
        AEM_LOG(filter_detail::kSource, "fliter_reset: null record\n");
        return;
    }
    for (filter_channel& ch : mem->chan) {
        std::memset(ch.xhist, 0, sizeof ch.xhist);
        ch.pos = 0;
        ch.sum = 0;
        std::memset(ch.yhist, 0, sizeof ch.yhist);
        std::memset(ch.sosx, 0, sizeof(float) * kFilterSectionState);
        std::memset(ch.sosy, 0, sizeof(float) * kFilterSectionState);
    }
}

void fliter_reset_d(filter_memory_d* mem) {
    if (!mem) {
        AEM_LOG(filter_detail::kSource, "fliter_reset_d: null record\n");
        return;
    }
    for (filter_channel_d& ch : mem->chan) {
        std::memset(ch.xhist, 0, sizeof ch.xhist);
        std::memset(ch.yhist, 0, sizeof ch.yhist);
    }
}

int fliter_proc(filter_memory* mem, const int16_t* in, int n, int16_t* out) {
    return filter_detail::Process("fliter_proc", mem, in, n, out, filter_detail::CheckSingle);
}

int fliter_proc_d(filter_memory_d* mem, const int16_t* in, int n, int16_t* out) {
    return filter_detail::Process("fliter_proc_d", mem, in, n, out, filter_detail::CheckDouble);
}

void filterFIR(int16_t out[], const int16_t in[], int n, int16_t xhist[], const float b[], int nb) {
    // A refusal shows only in the log, and `out` keeps its old contents. The size of xhist cannot
    // be checked here.
    if (!out || !in || !xhist || !b || n < 0 || nb < 1) {
        AEM_LOG(filter_detail::kSource, "filterFIR: bad arguments n=%d nb=%d\n", n, nb);
        return;
    }
    filter_detail::Fir<float>(out, in, n, xhist, b, nb);
}

void filterFIR_d(int16_t out[], const int16_t in[], int n, int16_t xhist[], const double b[],
                 int nb) {
    if (!out || !in || !xhist || !b || n < 0 || nb < 1) {
        AEM_LOG(filter_detail::kSource, "filterFIR_d: bad arguments n=%d nb=%d\n", n, nb);
        return;
    }
    filter_detail::Fir<double>(out, in, n, xhist, b, nb);
}

void filterIIR(int16_t out[], const int16_t in[], int n, float yhist[], int16_t xhist[],
               const float b[], int nb, const float a[], int na) {
    if (!out || !in || !yhist || !xhist || !b || !a || n < 0 || nb < 1 || na < 1) {
        AEM_LOG(filter_detail::kSource, "filterIIR: bad arguments n=%d nb=%d na=%d\n", n, nb, na);
        return;
    }
    filter_detail::Iir<float>(out, in, n, yhist, xhist, b, nb, a, na);
}

// Keeps yhist in double as well, so rounding in the feedback path is much smaller than in
// filterIIR; this matters for poles close to the unit circle.
void filterIIR_d(int16_t out[], const int16_t in[], int n, double yhist[], int16_t xhist[],
                 const double b[], int nb, const double a[], int na) {
    if (!out || !in || !yhist || !xhist || !b || !a || n < 0 || nb < 1 || na < 1) {
        AEM_LOG(filter_detail::kSource, "filterIIR_d: bad arguments n=%d nb=%d na=%d\n", n, nb, na);
        return;
    }
    filter_detail::Iir<double>(out, in, n, yhist, xhist, b, nb, a, na);
}

int filterNOrNsSec(const float b[], const float a[], int order, int nsec, float x[], int n,
                   float sosx[], float sosy[]) {
    if (!b || !a || !x || !sosx || !sosy || n < 0 || nsec < 0 || (order != 2 && order != 4) ||
        (order + 1) * nsec > kFilterCoefficients) {
        AEM_LOG(filter_detail::kSource, "filterNOrNsSec: bad arguments order=%d nsec=%d n=%d\n",
                order, nsec, n);
        return kFilterBadArgument;
    }
    const int m = order + 1;
    for (int s = 0; s < nsec; ++s) {
        // Each section owns order + 1 consecutive places in the four arrays: with order 2, section
        // 1 uses indices 3 to 5. A section finishes the whole block before the next one reads its
        // output from x.
        const int k0 = s * m;
        const float* bs = b + k0;
        const float* as = a + k0;
        float* sx = sosx + k0;
        float* sy = sosy + k0;
        for (int i = 0; i < n; ++i) {
            sx[0] = x[i];
            // A double accumulator: only the stored state rounds to single precision.
            double acc = double{bs[0]} * x[i];
            // sx[k] and sy[k] are the input and output k samples ago. The feedback is subtracted,
            // so denominators carry the sign they have in the transfer function.
            for (int k = 1; k <= order; ++k) acc += double{bs[k]} * sx[k] - double{as[k]} * sy[k];
            float y = static_cast<float>(acc);
            // The negated test also catches NaN, for which `y > 1e10f` would be false. The state
            // of the whole cascade is cleared, because earlier sections have already consumed the
            // block and later ones have not.
            if (!(std::fabs(y) <= 1e10f)) {
                AEM_LOG(filter_detail::kSource,
                        "filterNOrNsSec: unstable section %d, state cleared\n", s);
                std::memset(sosx, 0, sizeof(float) * static_cast<size_t>(m * nsec));
                std::memset(sosy, 0, sizeof(float) * static_cast<size_t>(m * nsec));
                std::memset(x, 0, sizeof(float) * static_cast<size_t>(n));
                return kFilterUnstable;
            }
            y = filter_detail::FlushTiny(y);
            x[i] = y;
            // Shifts from the oldest place down, so a value is copied before it is overwritten.
            for (int k = order; k >= 2; --k) {
                sx[k] = sx[k - 1];
                sy[k] = sy[k - 1];
            }
            sx[1] = sx[0];
            sy[1] = y;
        }
    }
    return kFilterOk;
}

}  // namespace zanfo_aem
