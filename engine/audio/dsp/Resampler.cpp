#include "engine/audio/dsp/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/audio/dsp/FilterDesign.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace resample_detail {
namespace {

constexpr const char* kResampleSource = "resample";
constexpr const char* kFilterSource = "resample_filter";
constexpr const char* kShannonSource = "resample_shannon";
constexpr const char* kLinearSource = "resample_linear";
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// A kernel's per-call work buffer, uninitialised. The non-throwing allocation lets a failure
// reach the fatal report.
template <typename T>
class WorkBuffer {
  public:
    WorkBuffer(int64_t count, const char* source) {
        const size_t want = static_cast<size_t>(std::max<int64_t>(count, 1));
        if (want <= std::numeric_limits<size_t>::max() / sizeof(T))
            data_.reset(new (std::nothrow) T[want]);
        APM_CHECK_OP(source, __LINE__, "work buffer allocated", data_ != nullptr, ==, true)
            << count << " samples of " << sizeof(T) << " bytes";
    }
    T* get() const { return data_.get(); }

  private:
    std::unique_ptr<T[]> data_;
};

// Below -32768 gives -32768, above 32767 gives 32767, the rest truncates toward zero.
inline int16_t SatS16(float v) {
    if (v >= 32767.0f) return 32767;
    if (v > -32768.0f) return static_cast<int16_t>(v);
    return -32768;
}

// The room resample_proc's caller provides per sample of input: L / M + 1 (integer division).
inline int32_t RoomPerSample(const Resample* rs) {
    return rs->L / rs->M + 1;
}

[[noreturn, gnu::noinline]] void ReportUnstable(float y) {
    APM_CHECK_OP(kFilterSource, __LINE__, "|y| <= 1e10", std::fabs(y), <=, 1e10f)
        << "the cascade is unstable";
    std::abort();  // not reached: the check above fails for every y passed here
}

void CheckKernelCall(const char* source, const ResampleChannel* state, const Resample* rs,
                     const int16_t* in, int32_t n, const int16_t* out, const int32_t* outlen) {
    APM_CHECK_OP(source, __LINE__, "n >= 0", n, >=, 0);
    APM_CHECK_OP(source, __LINE__, "state && rs && outlen", state && rs && outlen, ==, true);
    APM_CHECK_OP(source, __LINE__, "n == 0 || (in && out)", n == 0 || (in && out), ==, true);
}

// Section k of a pass-through cascade: b = a = (1, 0, 0).
void PassThrough(Resample* rs, int32_t sections) {
    for (int32_t k = 0; k < sections; ++k) {
        rs->b[3 * k] = 1.0f;
        rs->a[3 * k] = 1.0f;
    }
}

void ClearChannel(ResampleChannel* st, int32_t L) {
    std::memset(st->xhist, 0, sizeof st->xhist);
    std::memset(st->yhist, 0, sizeof st->yhist);
    st->decimphase = 0;
    st->linpos = 0;
    st->linphase = L - 1;
    st->lastsample = 0;
    st->lastsamplef = 0.0f;
}

// Keeps every M-th value of src[0 .. count) from the carried phase on; returns the number kept.
template <typename Source, typename Convert>
int32_t Decimate(ResampleChannel* st, int32_t M, const Source* src, int64_t count, int16_t* out,
                 Convert convert) {
    int64_t idx = st->decimphase;
    int32_t kept = 0;
    for (; idx < count; idx += M) out[kept++] = convert(src[idx]);
    st->decimphase = static_cast<int32_t>(idx - count);
    return kept;
}

// Linear interpolation of s[0 .. n) at the carried position and phase; `emit` takes each value.
// `last` is the previous block's last sample; returns the number of outputs.
template <typename Sample, typename Emit>
int32_t Interpolate(ResampleChannel* st, const Resample* rs, const Sample* s, int32_t n, float last,
                    Emit emit) {
    int32_t pos = st->linpos;
    int32_t ph = st->linphase;
    const int32_t L = rs->L;
    const int32_t* step = rs->linstep;
    const float* frac = rs->linfrac;
    const float* frac1m = rs->lin1mfrac;
    int32_t count = 0;
    while (pos < n) {
        const float prev = pos > 0 ? static_cast<float>(s[pos - 1]) : last;
        emit(count++, static_cast<float>(s[pos]) * frac[ph] + prev * frac1m[ph]);
        ph = ph + 1 == L ? 0 : ph + 1;
        pos += step[ph];
    }
    st->linpos = pos - n;
    st->linphase = ph;
    return count;
}

// W sections of the cascade, one per lane (W = 4, or 8 where the processor has 256-bit
// registers). Lane-wise arithmetic gives the scalar code's bits.
template <int W>
struct LaneTypes;
template <>
struct LaneTypes<4> {
    using Lanes = float __attribute__((vector_size(16)));
    using Bits = int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
    using Lanes = float __attribute__((vector_size(32)));
    using Bits = int32_t __attribute__((vector_size(32)));
};

template <int W>
using Lanes = typename LaneTypes<W>::Lanes;
template <int W>
using LaneBits = typename LaneTypes<W>::Bits;

// The helpers take and give vectors by reference: eight-lane vectors only live inside code built
// for 256-bit registers.
template <int W>
[[gnu::always_inline]] inline void Blend(const LaneBits<W>& take, const Lanes<W>& taken,
                                         Lanes<W>& other) {
    other = reinterpret_cast<Lanes<W>>((reinterpret_cast<LaneBits<W>>(taken) & take) |
                                       (reinterpret_cast<LaneBits<W>>(other) & ~take));
}

// out = [a's last lane, b's lanes but the last]: what the next lanes take in.
[[gnu::always_inline]] inline void ShiftIn(const Lanes<4>& a, const Lanes<4>& b, Lanes<4>& out) {
    out = __builtin_shufflevector(a, b, 3, 4, 5, 6);
}
[[gnu::always_inline]] inline void ShiftIn(const Lanes<8>& a, const Lanes<8>& b, Lanes<8>& out) {
    out = __builtin_shufflevector(a, b, 7, 8, 9, 10, 11, 12, 13, 14);
}

[[gnu::always_inline]] inline bool AllLanes(const LaneBits<4>& bits) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(bits)) == 0xf;
#else
    return (bits[0] & bits[1] & bits[2] & bits[3]) != 0;
#endif
}
[[gnu::always_inline]] inline bool AllLanes(const LaneBits<8>& bits) {
    const LaneBits<4> both = __builtin_shufflevector(bits, bits, 0, 1, 2, 3) &
                             __builtin_shufflevector(bits, bits, 4, 5, 6, 7);
    return AllLanes(both);
}

// The order-2 cascade with its sections staggered one sample apart: at step t, section s (lane s
// % W of group s / W) filters sample t - s, taking the output section s - 1 gave at step t - 1.
// All sections advance together, so the cascade's recursions overlap instead of running one
// after the other. Sections past the last one pass their input through (b = 1, a = 0) to fill
// the last group. Same operations in the same order as filterc's section after section: the
// same bits.
template <int W>
class StaggeredCascade {
  public:
    static constexpr int32_t kMaxGroups = (kResampleCoefficients / 3 + W - 1) / W;

    StaggeredCascade(const float* b, const float* a, int32_t nsec, const float* xhist,
                     const float* yhist)
        : nsec_(nsec), groups_((nsec + W - 1) / W) {
        for (int32_t g = 0; g < groups_; ++g) {
            for (int32_t j = 0; j < W; ++j) {
                const int32_t s = g * W + j;
                const bool real = s < nsec;
                b0_[g][j] = real ? b[3 * s] : 1.0f;
                b1_[g][j] = real ? b[3 * s + 1] : 0.0f;
                b2_[g][j] = real ? b[3 * s + 2] : 0.0f;
                a1_[g][j] = real ? a[3 * s + 1] : 0.0f;
                a2_[g][j] = real ? a[3 * s + 2] : 0.0f;
                x1_[g][j] = real ? xhist[3 * s + 1] : 0.0f;
                x2_[g][j] = real ? xhist[3 * s + 2] : 0.0f;
                y1_[g][j] = real ? yhist[3 * s + 1] : 0.0f;
                y2_[g][j] = real ? yhist[3 * s + 2] : 0.0f;
            }
        }
    }

    int32_t groups() const { return groups_; }

    // The histories after the samples run; xhist[0] holds each section's last input.
    void Store(float* xhist, float* yhist) const {
        for (int32_t s = 0; s < nsec_; ++s) {
            const int32_t g = s / W, j = s % W;
            xhist[3 * s] = x1_[g][j];
            xhist[3 * s + 1] = x1_[g][j];
            xhist[3 * s + 2] = x2_[g][j];
            yhist[3 * s + 1] = y1_[g][j];
            yhist[3 * s + 2] = y2_[g][j];
        }
    }

    // Filters n >= 1 samples through kG = groups() groups: `source()` is called n times for the
    // inputs in order, `sink(y)` n times for the outputs in order.
    template <int kG, typename Source, typename Sink>
    [[gnu::always_inline]] inline void RunGroups(int64_t n, Source& source, Sink& sink) {
        constexpr int32_t kDepth = kG * W;
        History<kG> h;
        for (int g = 0; g < kG; ++g) {
            h.x1[g] = x1_[g];
            h.x2[g] = x2_[g];
            h.y1[g] = y1_[g];
            h.y2[g] = y2_[g];
        }
        const int64_t steps = n + kDepth - 1;
        int64_t t = 0;
        for (; t < std::min<int64_t>(kDepth - 1, steps); ++t) EndStep(h, t, n, source, sink);
        for (; t < n; ++t) {
            Step<kG, false>(h, source(), -1, kDepth);
            sink(h.y1[kG - 1][W - 1]);
        }
        for (; t < steps; ++t) EndStep(h, t, n, source, sink);
        for (int g = 0; g < kG; ++g) {
            x1_[g] = h.x1[g];
            x2_[g] = h.x2[g];
            y1_[g] = h.y1[g];
            y2_[g] = h.y2[g];
        }
    }

  private:
    // The histories of kG groups, held in locals for the length of a run.
    template <int kG>
    struct History {
        Lanes<W> x1[kG], x2[kG], y1[kG], y2[kG];
    };

    // Step t of a run of n samples where some lanes idle: lane s is active while t - n < s <= t
    // (the bounds clamped to the lanes).
    template <int kG, typename Source, typename Sink>
    [[gnu::always_inline]] inline void EndStep(History<kG>& h, int64_t t, int64_t n, Source& source,
                                               Sink& sink) const {
        constexpr int32_t kDepth = kG * W;
        const auto lo = static_cast<int32_t>(std::clamp<int64_t>(t - n, -1, kDepth));
        const auto hi = static_cast<int32_t>(std::min<int64_t>(t, kDepth));
        Step<kG, true>(h, t < n ? source() : 0.0f, lo, hi);
        if (t >= kDepth - 1) sink(h.y1[kG - 1][W - 1]);
    }

    // One step: every lane whose sample index t - s lies in [0, n) filters it (at the ends of a
    // run, lane s is idle while s > hi or s <= lo); `input` enters section 0.
    template <int kG, bool kEnds>
    [[gnu::always_inline]] inline void Step(History<kG>& h, float input, int32_t lo,
                                            int32_t hi) const {
        Lanes<W> v[kG];
        ShiftIn(Lanes<W>{} + input, h.y1[0], v[0]);
#pragma GCC unroll 10
        for (int g = 1; g < kG; ++g) ShiftIn(h.y1[g - 1], h.y1[g], v[g]);
        const LaneBits<W> magnitude = LaneBits<W>{} + 0x7fffffff;
        const Lanes<W> flush = Lanes<W>{} + 1e-6f, limit = Lanes<W>{} + 1e10f;
        LaneBits<W> within = LaneBits<W>{} - 1;  // lanes whose output is at most 1e10 in magnitude
#pragma GCC unroll 10
        for (int g = 0; g < kG; ++g) {
            Lanes<W> y = b0_[g] * v[g];
            y += b1_[g] * h.x1[g] - a1_[g] * h.y1[g];
            y += b2_[g] * h.x2[g] - a2_[g] * h.y2[g];
            const Lanes<W> mag =
                reinterpret_cast<Lanes<W>>(reinterpret_cast<LaneBits<W>>(y) & magnitude);
            y = reinterpret_cast<Lanes<W>>(reinterpret_cast<LaneBits<W>>(y) & (mag >= flush));
            if constexpr (kEnds) {
                LaneBits<W> lane = LaneBits<W>{} + g * W;
                for (int j = 0; j < W; ++j) lane[j] += j;
                const LaneBits<W> active = (lane <= hi) & (lane > lo);
                within &= (mag <= limit) | ~active;
                Blend<W>(active, h.x1[g], h.x2[g]);
                Blend<W>(active, v[g], h.x1[g]);
                Blend<W>(active, h.y1[g], h.y2[g]);
                Blend<W>(active, y, h.y1[g]);
            } else {
                within &= mag <= limit;
                h.x2[g] = h.x1[g];
                h.x1[g] = v[g];
                h.y2[g] = h.y1[g];
                h.y1[g] = y;
            }
        }
        if (!AllLanes(within)) [[unlikely]]
            ReportOutOfRange<kG>(h.y1, lo, hi);
    }

    // Reports the first active lane beyond 1e10 in magnitude; a lane that is not a number was
    // flushed to 0 and is reported as such.
    template <int kG>
    [[noreturn, gnu::noinline]] static void ReportOutOfRange(const Lanes<W> (&y)[kG], int32_t lo,
                                                             int32_t hi) {
        for (int g = 0; g < kG; ++g) {
            for (int j = 0; j < W; ++j) {
                const int32_t s = g * W + j;
                if (s > lo && s <= hi && std::fabs(y[g][j]) > 1e10f) ReportUnstable(y[g][j]);
            }
        }
        ReportUnstable(std::numeric_limits<float>::quiet_NaN());
    }

    int32_t nsec_;
    int32_t groups_;
    Lanes<W> b0_[kMaxGroups], b1_[kMaxGroups], b2_[kMaxGroups], a1_[kMaxGroups], a2_[kMaxGroups];
    Lanes<W> x1_[kMaxGroups], x2_[kMaxGroups], y1_[kMaxGroups], y2_[kMaxGroups];
};

// Calls run.template operator()<kG>() with kG = groups, 1 <= groups <= kMax.
template <int kMax, typename Run>
void ForGroups(int32_t groups, Run&& run) {
    [&]<int... kG>(std::integer_sequence<int, kG...>) {
        static_cast<void>(((groups == kG + 1 && (run.template operator()<kG + 1>(), true)) || ...));
    }
    (std::make_integer_sequence<int, kMax>());
}

#if defined(__x86_64__)
// The eight-lane cascade compiled for 256-bit registers (no fused multiply-add: the same bits).
template <int kG, typename Source, typename Sink>
[[gnu::target("avx")]] void RunWide(StaggeredCascade<8>& cascade, int64_t n, Source& source,
                                    Sink& sink) {
    cascade.template RunGroups<kG>(n, source, sink);
}

// Eight lanes where the processor has them, unless ZANFO_RESAMPLE_LANES=4 asks for four (the
// tests run both).
bool HasWideLanes() {
    static const bool wide = [] {
        const char* lanes = std::getenv("ZANFO_RESAMPLE_LANES");
        return __builtin_cpu_supports("avx") && !(lanes && std::strcmp(lanes, "4") == 0);
    }();
    return wide;
}
#endif

// The cascade of nsec <= 40 sections over n >= 1 samples from the histories, which it updates;
// source and sink as in StaggeredCascade::RunGroups.
template <typename Source, typename Sink>
void RunSections(const float* b, const float* a, int32_t nsec, float* xhist, float* yhist,
                 int64_t n, Source&& source, Sink&& sink) {
    if (nsec <= 0) {
        for (int64_t i = 0; i < n; ++i) sink(source());
        return;
    }
#if defined(__x86_64__)
    if (HasWideLanes()) {
        StaggeredCascade<8> cascade(b, a, nsec, xhist, yhist);
        ForGroups<StaggeredCascade<8>::kMaxGroups>(
            cascade.groups(), [&]<int kG>() { RunWide<kG>(cascade, n, source, sink); });
        cascade.Store(xhist, yhist);
        return;
    }
#endif
    StaggeredCascade<4> cascade(b, a, nsec, xhist, yhist);
    ForGroups<StaggeredCascade<4>::kMaxGroups>(
        cascade.groups(), [&]<int kG>() { cascade.template RunGroups<kG>(n, source, sink); });
    cascade.Store(xhist, yhist);
}

// Runs the order-2 cascade of `rs` (order / 2 sections) over n samples with the channel's
// histories; source and sink as in StaggeredCascade::RunGroups.
template <typename Source, typename Sink>
void RunCascade(ResampleChannel* st, const Resample* rs, int64_t n, Source&& source, Sink&& sink) {
    if (n <= 0) return;
    RunSections(rs->b, rs->a, rs->order / 2, st->xhist, st->yhist, n, source, sink);
}

// Keeps every M-th of the values passed in from the carried phase on, as 16-bit samples.
class DecimatingSink {
  public:
    DecimatingSink(const ResampleChannel* st, int32_t M, int16_t* out)
        : next_(st->decimphase), M_(M), out_(out) {}
    void operator()(float y) {
        if (index_ == next_) {
            out_[kept_++] = SatS16(y);
            next_ += M_;
        }
        ++index_;
    }
    // Stores the phase for the next block of `count` values; returns the number kept.
    int32_t Finish(ResampleChannel* st, int64_t count) {
        st->decimphase = static_cast<int32_t>(next_ - count);
        return kept_;
    }

  private:
    int64_t index_ = 0;
    int64_t next_;
    int64_t M_;
    int16_t* out_;
    int32_t kept_ = 0;
};

// The input zero-stuffed by L: in[0], L - 1 zeros, in[1], ...
class ZeroStuffedSource {
  public:
    ZeroStuffedSource(const int16_t* in, int32_t L) : in_(in), L_(L) {}
    float operator()() {
        const float v = phase_ == 0 ? static_cast<float>(*in_++) : 0.0f;
        phase_ = phase_ + 1 == L_ ? 0 : phase_ + 1;
        return v;
    }

  private:
    const int16_t* in_;
    int32_t L_;
    int32_t phase_ = 0;
};

int64_t StuffedLength(const Resample* rs, int32_t n) {
    const int64_t stuffed = static_cast<int64_t>(n) * rs->L;
    APM_CHECK_OP(kShannonSource, __LINE__, "n * L <= INT32_MAX", stuffed, <=, kMaxCount);
    return stuffed;
}

// Every pole of the sections strictly inside the unit circle (Jury's conditions; exact in double
// for single-precision coefficients). Returns the first failing section, or -1.
int32_t UnstableSection(const Resample* rs, int32_t sections) {
    for (int32_t k = 0; k < sections; ++k) {
        const double a1 = rs->a[3 * k + 1];
        const double a2 = rs->a[3 * k + 2];
        if (!(std::fabs(a2) < 1.0 && 1.0 + a1 + a2 > 0.0 && 1.0 - a1 + a2 > 0.0)) return k;
    }
    return -1;
}

bool IsShannon(ResampleKernel k) {
    return k == I_Shannon || k == I_D_Shannon || k == D_Shannon;
}

ResampleKernel ChooseKernel(const Resample* rs) {
    const int32_t L = rs->L;
    const int32_t M = rs->M;
    switch (rs->mode) {
        case 0:
            if (M == 1) return I_Shannon;
            if (L > 1) return I_D_Shannon;
            return rs->nofilter == 1 ? D_plain : D_Shannon;
        case 1:
        case 2:
            return M <= L ? I_D_linear : D_I_linear;
        case 3:
            return M > L ? D_I_linear : I_linear;
        case 4:
            return M <= L ? I_D_linear : I_linear;
        case 5:
            return I_linear;
        default:
            return rs->kernel;
    }
}

}  // namespace
}  // namespace resample_detail

void lineartable_cfg(int32_t M, int32_t L, int32_t* linstep, float* linfrac, float* lin1mfrac) {
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "1 <= L <= 4800",
                 L >= 1 && L <= kResampleMaxL, ==, true)
        << "L = " << L;
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "M >= 1", M, >=, 1);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "linstep && linfrac && lin1mfrac",
                 linstep && linfrac && lin1mfrac, ==, true);
    const float r = static_cast<float>(M) / static_cast<float>(L);
    float before = 0.0f;  // j * r, the previous position
    for (int32_t j = 0; j < L; ++j) {
        const float x = j == L - 1 ? static_cast<float>(M) : static_cast<float>(j + 1) * r;
        linstep[j] = static_cast<int32_t>(x) - static_cast<int32_t>(before);
        linfrac[j] = x - std::trunc(x);
        lin1mfrac[j] = 1.0f - linfrac[j];
        before = static_cast<float>(j + 1) * r;
    }
}

void filterc(const float* b, const float* a, int32_t order, int32_t nsec, float* x, int32_t n,
             float* xhist, float* yhist) {
    APM_CHECK_OP(resample_detail::kFilterSource, __LINE__, "order >= 1", order, >=, 1);
    if (nsec <= 0 || n <= 0) return;
    APM_CHECK_OP(resample_detail::kFilterSource, __LINE__, "b && a && x && xhist && yhist",
                 b && a && x && xhist && yhist, ==, true);
    if (order == 2) {
        // In runs of at most 40 sections, each run over the whole block in place.
        constexpr int32_t kRun = kResampleCoefficients / 3;
        for (int32_t first = 0; first < nsec; first += kRun) {
            const float* source = x;
            float* sink = x;  // the writes trail the reads
            resample_detail::RunSections(
                b + 3 * first, a + 3 * first, std::min(kRun, nsec - first), xhist + 3 * first,
                yhist + 3 * first, n, [&source] { return *source++; },
                [&sink](float y) { *sink++ = y; });
        }
        return;
    }
    const int32_t stride = order + 1;
    for (int32_t s = 0; s < nsec; ++s) {
        const float* bs = b + s * stride;
        const float* as = a + s * stride;
        float* xh = xhist + s * stride;
        float* yh = yhist + s * stride;
        for (int32_t i = 0; i < n; ++i) {
            const float v = x[i];
            xh[0] = v;
            float y = bs[0] * v;
            for (int32_t j = 1; j <= order; ++j) y += bs[j] * xh[j] - as[j] * yh[j];
            if (!(std::fabs(y) <= 1e10f)) [[unlikely]]
                resample_detail::ReportUnstable(y);
            if (std::fabs(y) < 1e-6f) y = 0.0f;
            x[i] = y;
            for (int32_t j = order; j >= 2; --j) {
                xh[j] = xh[j - 1];
                yh[j] = yh[j - 1];
            }
            xh[1] = xh[0];
            yh[1] = y;
        }
    }
}

void I_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
               int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kShannonSource, state, rs, in, n, out,
                                     outlen);
    const int64_t stuffed = resample_detail::StuffedLength(rs, n);
    int16_t* next = out;
    resample_detail::RunCascade(state, rs, stuffed, resample_detail::ZeroStuffedSource(in, rs->L),
                                [&next](float y) { *next++ = resample_detail::SatS16(y); });
    *outlen = static_cast<int32_t>(stuffed);
}

void I_D_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                 int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kShannonSource, state, rs, in, n, out,
                                     outlen);
    const int64_t stuffed = resample_detail::StuffedLength(rs, n);
    // Every stuffed sample runs through the recursive sections; only the kept ones are converted.
    resample_detail::DecimatingSink sink(state, rs->M, out);
    resample_detail::RunCascade(state, rs, stuffed, resample_detail::ZeroStuffedSource(in, rs->L),
                                sink);
    *outlen = sink.Finish(state, stuffed);
}

void D_Shannon(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
               int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kShannonSource, state, rs, in, n, out,
                                     outlen);
    resample_detail::DecimatingSink sink(state, rs->M, out);
    const int16_t* next = in;
    resample_detail::RunCascade(
        state, rs, n, [&next] { return static_cast<float>(*next++); }, sink);
    *outlen = sink.Finish(state, n);
}

void D_plain(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n, int16_t* out,
             int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kShannonSource, state, rs, in, n, out,
                                     outlen);
    *outlen = resample_detail::Decimate(state, rs->M, in, n, out, [](int16_t v) { return v; });
}

void I_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
              int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kLinearSource, state, rs, in, n, out, outlen);
    *outlen = resample_detail::Interpolate(
        state, rs, in, n, static_cast<float>(state->lastsample),
        [out](int32_t k, float y) { out[k] = resample_detail::SatS16(y); });
    if (n > 0) state->lastsample = in[n - 1];
}

void I_D_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kLinearSource, state, rs, in, n, out, outlen);
    const int64_t cap = static_cast<int64_t>(resample_detail::RoomPerSample(rs)) * n;
    resample_detail::WorkBuffer<float> buf(cap, resample_detail::kLinearSource);
    float* y = buf.get();
    const int32_t count = resample_detail::Interpolate(
        state, rs, in, n, static_cast<float>(state->lastsample), [y, cap](int32_t k, float v) {
            APM_CHECK_OP(resample_detail::kLinearSource, __LINE__, "k < capacity", k, <, cap);
            y[k] = v;
        });
    if (n > 0) state->lastsample = in[n - 1];
    filterc(rs->b, rs->a, 2, rs->order / 2, y, count, state->xhist, state->yhist);
    for (int32_t k = 0; k < count; ++k) out[k] = resample_detail::SatS16(y[k]);
    *outlen = count;
}

void D_I_linear(ResampleChannel* state, const Resample* rs, const int16_t* in, int32_t n,
                int16_t* out, int32_t* outlen) {
    resample_detail::CheckKernelCall(resample_detail::kLinearSource, state, rs, in, n, out, outlen);
    resample_detail::WorkBuffer<float> buf(n, resample_detail::kLinearSource);
    float* s = buf.get();
    for (int32_t i = 0; i < n; ++i) s[i] = in[i];
    filterc(rs->b, rs->a, 2, rs->order / 2, s, n, state->xhist, state->yhist);
    *outlen = resample_detail::Interpolate(
        state, rs, s, n, state->lastsamplef,
        [out](int32_t k, float y) { out[k] = resample_detail::SatS16(y); });
    if (n > 0) state->lastsamplef = s[n - 1];
}

void resample_cfg(Resample* rs) {
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "rs != nullptr", rs != nullptr, ==,
                 true);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "insamplerate > 0", rs->insamplerate,
                 >, 0);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "outsamplerate > 0", rs->outsamplerate,
                 >, 0);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "channel == 1 || channel == 2",
                 rs->channel == 1 || rs->channel == 2, ==, true)
        << "channel = " << rs->channel;
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "0 <= order <= 80",
                 rs->order >= 0 && rs->order <= kResampleMaxOrder, ==, true)
        << "order = " << rs->order;
    int32_t big = std::max(rs->insamplerate, rs->outsamplerate);
    int32_t small = std::min(rs->insamplerate, rs->outsamplerate);
    while (small != 0) {
        const int32_t rest = big % small;
        big = small;
        small = rest;
    }
    const int32_t L = rs->outsamplerate / big;
    const int32_t M = rs->insamplerate / big;
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "L <= 4800", L, <=, kResampleMaxL);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "M <= 6400", M, <=, kResampleMaxM);
    rs->L = L;
    rs->M = M;

    const ResampleKernel kernel = resample_detail::ChooseKernel(rs);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "a kernel is in force",
                 kernel != nullptr, ==, true)
        << "mode " << rs->mode << " in the first configuration";
    // A kernel kept from an earlier configuration must still serve the ratio: I_Shannon writes
    // n * L samples whatever M, D_Shannon and D_plain ignore L.
    const bool serves =
        (kernel != I_Shannon || M == 1) && ((kernel != D_Shannon && kernel != D_plain) || L == 1);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "the kernel in force serves L / M",
                 serves, ==, true)
        << "mode " << rs->mode << " keeps a kernel made for another ratio (L = " << L
        << ", M = " << M << ")";
    rs->kernel = kernel;

    std::memset(rs->b, 0, sizeof rs->b);
    std::memset(rs->a, 0, sizeof rs->a);
    const int32_t sections = rs->order / 2;
    if (resample_detail::IsShannon(kernel)) {
        if (L == M) {
            resample_detail::PassThrough(rs, sections);  // the lowpass would sit at Nyquist
        } else {
            const float fc = 1.0f / (2.0f * static_cast<float>(std::max(L, M)));
            cheby2_lowpass(rs->order, rs->b, rs->a, 0.93f * fc, fc, 90.0f);
        }
        for (int i = 0; i < 3; ++i) rs->b[i] *= static_cast<float>(L);
    } else {
        lineartable_cfg(M, L, rs->linstep, rs->linfrac, rs->lin1mfrac);
        if (L == M) {
            resample_detail::PassThrough(rs, sections);
        } else {
            const float ratio =
                static_cast<float>(std::max(L, M)) / static_cast<float>(std::min(L, M));
            const float fc = 1.0f / (2.0f * ratio);
            cheby2_lowpass(rs->order, rs->b, rs->a, 0.93f * fc, fc, 90.0f);
        }
    }
    // Low orders at large ratios round to a pole on or outside the unit circle in single
    // precision (order 2 from a ratio of about 80 on): refused here rather than when a block
    // first drives the cascade past 1e10. I_linear and D_plain never run the lowpass.
    if (kernel != I_linear && kernel != D_plain) {
        const int32_t bad = resample_detail::UnstableSection(rs, sections);
        APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "the lowpass is stable", bad, ==,
                     -1)
            << "order " << rs->order << ", L = " << L << ", M = " << M << ": section " << bad
            << " has a1 = " << rs->a[3 * bad + 1] << ", a2 = " << rs->a[3 * bad + 2];
    }
    resample_detail::ClearChannel(&rs->state[0], L);
    resample_detail::ClearChannel(&rs->state[1], L);
}

void resample_init(Resample* rs) {
    resample_cfg(rs);
    resample_detail::ClearChannel(&rs->state[0], rs->L);
    resample_detail::ClearChannel(&rs->state[1], rs->L);
}

void resample_proc(Resample* rs, const int16_t* in, int32_t n, int16_t* out, int32_t* outlen) {
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "rs != nullptr", rs != nullptr, ==,
                 true);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "configured (a kernel in force)",
                 rs->kernel != nullptr, ==, true)
        << "resample_proc before resample_cfg";
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "channel == 1 || channel == 2",
                 rs->channel == 1 || rs->channel == 2, ==, true)
        << "channel = " << rs->channel;
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "n >= 0", n, >=, 0);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "outlen != nullptr", outlen != nullptr,
                 ==, true);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "n == 0 || (in && out)",
                 n == 0 || (in && out), ==, true);
    const int64_t room = static_cast<int64_t>(resample_detail::RoomPerSample(rs)) * n;
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "(L / M + 1) * n <= INT32_MAX", room,
                 <=, resample_detail::kMaxCount);
    if (rs->channel == 1) {
        rs->kernel(&rs->state[0], rs, in, n, out, outlen);
        return;
    }
    const int32_t frames = n / 2;
    const int64_t frame_room = static_cast<int64_t>(resample_detail::RoomPerSample(rs)) * frames;
    resample_detail::WorkBuffer<int16_t> split(2 * static_cast<int64_t>(frames),
                                               resample_detail::kResampleSource);
    resample_detail::WorkBuffer<int16_t> result(2 * frame_room, resample_detail::kResampleSource);
    int16_t* left = split.get();
    int16_t* right = left + frames;
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
    int16_t* left_out = result.get();
    int16_t* right_out = left_out + frame_room;
    int32_t left_len = 0;
    int32_t right_len = 0;
    rs->kernel(&rs->state[0], rs, left, frames, left_out, &left_len);
    rs->kernel(&rs->state[1], rs, right, frames, right_out, &right_len);
    APM_CHECK_OP(resample_detail::kResampleSource, __LINE__, "left_len == right_len", left_len, ==,
                 right_len);
    for (int32_t k = 0; k < left_len; ++k) {
        out[2 * k] = left_out[k];
        out[2 * k + 1] = right_out[k];
    }
    *outlen = 2 * left_len;
}

}  // namespace zanfo_apm
