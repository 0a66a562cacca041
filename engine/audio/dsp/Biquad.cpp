/*
 * Designs second-order recursive filters and runs them over 16-bit samples, one at a time or as a
 * chain. Biquad_Create and Biquad_Set store the parameters and call rtcm_biquad_getopts, which
 * must succeed before processing: it writes the normalised coefficients and clears the sample
 * history. Biquad_Process runs one record through Run. Biquad_ProcessCascade gathers mono records
 * into groups, and RunCascade loads each group into vector lanes, runs it in place over the buffer
 * with AVX or SSE2, and writes the history back. The history stays in the record between calls, so
 * a signal may be cut into blocks of any length.
 */
#include "engine/audio/dsp/Biquad.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/dsp/AemLog.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zanfo_aem {

namespace biquad_detail {
namespace {

constexpr const char* kSource = "biquad";

// Chooses how q is read from the filter type: a slope for the two shelves, a quality factor
// otherwise. The bandwidth readings in Alpha need qtype written directly into the record.
void Fill(biquad_memory* mem, int fs, int channels, int ftype, int f0, float q, float gain_db) {
    mem->gain_db = gain_db;
    mem->f0 = f0;
    mem->q = q;
    mem->ftype = ftype;
    mem->qtype = (ftype == kBiquadLowShelf || ftype == kBiquadHighShelf) ? kBiquadShelfSlope
                                                                         : kBiquadQuality;
    mem->fs = fs;
    mem->channels = channels;
}

// With every b and a coefficient zero, Run gives 0 for each sample, so a record whose design was
// refused after this call is mute.
void Silence(biquad_memory* mem) {
    mem->b0 = mem->b1 = mem->b2 = mem->a1 = mem->a2 = 0.0;
    mem->a0 = 1.0;
}

// Turns q into the alpha term of the design formulas. Some inputs give NaN here, such as f0 = 0
// with a bandwidth in Hz (0 / 0); the finite check in rtcm_biquad_getopts refuses those designs.
double Alpha(const biquad_memory& mem, double w0, double amp) {
    const double q = mem.q;
    // Avoids dividing by zero in the quality and slope cases.
    if (q == 0.0) return 0.0;
    switch (mem.qtype) {
        case kBiquadBandwidthHz:
            return std::sin(w0) * q / (2.0 * mem.f0);
        case kBiquadBandwidthTan:
            return std::tan(M_PI * q / mem.fs);
        case kBiquadBandwidthOctave:
            return std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * q * w0 / std::sin(w0));
        case kBiquadQuality:
            return std::sin(w0) / (2.0 * q);
        case kBiquadShelfSlope:
            // The root's argument turns negative for steep slopes: 12 dB gives amp 1.995, and q =
            // 10 then gives 2.496 * -0.9 + 2 = -0.25, hence NaN and a refused design.
            return std::sin(w0) / 2.0 * std::sqrt((amp + 1.0 / amp) * (1.0 / q - 1.0) + 2.0);
        default:
            return 0.0;
    }
}

template <int kChannels>
void Run(biquad_memory* mem, const int16_t* in, int frames, int16_t* out) {
    // There is no a0 here: the coefficients must already be divided by it.
    const double b0 = mem->b0, b1 = mem->b1, b2 = mem->b2, a1 = mem->a1, a2 = mem->a2;
    for (int ch = 0; ch < kChannels; ++ch) {
        int32_t x1 = mem->x1[ch], x2 = mem->x2[ch];
        double y1 = mem->y1[ch], y2 = mem->y2[ch];
        for (int i = 0; i < frames; ++i) {
            // Channels are interleaved and each pass touches its own samples only, reading one
            // before writing it, so in and out may be the same buffer.
            const int idx = i * kChannels + ch;
            const int32_t x = in[idx];
            double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            if (y != y) y = 0.0;  // a diverging filter restarts from silence instead of NaN
            x2 = x1;
            x1 = x;
            y2 = y1;
            // The history keeps the unclamped, unrounded value, so clipping the output does not
            // disturb the recursion.
            y1 = y;
            // The range is symmetric, so -32768 is never written, and the cast cuts towards zero:
            // -3.7 becomes -3. The vector paths must do the same to match.
            out[idx] = y >= 32767.0 ? 32767 : y <= -32767.0 ? -32767 : static_cast<int16_t>(y);
        }
        mem->x1[ch] = x1;
        mem->x2[ch] = x2;
        mem->y1[ch] = y1;
        mem->y2[ch] = y2;
    }
}

#if defined(__SSE2__)
// Up to ten sections in five pairs of double lanes; lane k runs section k on sample s - kSkew k at
// step s, so every section's feedback runs at once and a section's input, made kSkew steps
// earlier, is ready without waiting. Each lane does Run's arithmetic in Run's order.
constexpr int kCascadePairs = 5;
// The largest group RunCascade accepts; Biquad_ProcessCascade sizes its groups by it.
constexpr int kCascadeLanes = 2 * kCascadePairs;
// At step 9 lane 0 works on sample 9, lane 1 on sample 6 and lane 3 on sample 0. RunLanes and
// RunWide unroll by this number.
constexpr int kSkew = 3;

// Lane k sits in vector k / 2, in the low half when k is even. y1 and y2 hold unclamped outputs,
// while out holds the whole numbers passed to the next lane.
struct CascadeLanes {
    __m128d b0[kCascadePairs], b1[kCascadePairs], b2[kCascadePairs];
    __m128d a1[kCascadePairs], a2[kCascadePairs];
    __m128d x1[kCascadePairs], x2[kCascadePairs], y1[kCascadePairs], y2[kCascadePairs];
    // Each lane's clamped outputs of the last kSkew steps, the next lane's inputs.
    __m128d out[kSkew][kCascadePairs];
};

// The mask must be all ones or all zeros in each lane, as the compare instructions leave it.
inline __m128d Select(__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Step s; kMasked leaves lanes outside 0 <= s - kSkew k < frames unchanged.
template <int kPairs, bool kMasked>
inline void CascadeStep(CascadeLanes& c, double input, int slot, int s, int frames) {
    // slot is s % kSkew, so this entry still holds the outputs of three steps ago. All of x must
    // be read from it before the loop below overwrites it.
    __m128d* out = c.out[slot];
    __m128d x[kPairs];
    // Shifts the lanes up by one: lane 0 gets the new sample and lane 1 the earlier output of lane
    // 0. The next line carries the shift across vectors, so lane 2 is fed by lane 1.
    x[0] = _mm_shuffle_pd(_mm_set1_pd(input), out[0], 1);
    for (int j = 1; j < kPairs; ++j) x[j] = _mm_shuffle_pd(out[j - 1], out[j], 1);
    const __m128d hi = _mm_set1_pd(32767.0);
    const __m128d lo = _mm_set1_pd(-32767.0);
    for (int j = 0; j < kPairs; ++j) {
        __m128d y = _mm_add_pd(_mm_mul_pd(c.b0[j], x[j]), _mm_mul_pd(c.b1[j], c.x1[j]));
        y = _mm_add_pd(y, _mm_mul_pd(c.b2[j], c.x2[j]));
        y = _mm_sub_pd(y, _mm_mul_pd(c.a1[j], c.y1[j]));
        y = _mm_sub_pd(y, _mm_mul_pd(c.a2[j], c.y2[j]));
        y = _mm_and_pd(y, _mm_cmpord_pd(y, y));  // NaN restarts from silence
        const __m128d clamped = _mm_min_pd(_mm_max_pd(y, lo), hi);
        // Cutting to whole numbers and back gives the next lane exactly the 16-bit sample that Run
        // would have read from the buffer.
        out[j] = _mm_cvtepi32_pd(_mm_cvttpd_epi32(clamped));
        if constexpr (kMasked) {
            // The step at which each lane starts: 6 and 9 for j = 1. The difference from s is the
            // lane's sample index.
            const __m128d lane = _mm_set_pd(kSkew * (2.0 * j + 1.0), kSkew * 2.0 * j);
            const __m128d back = _mm_sub_pd(_mm_set1_pd(static_cast<double>(s)), lane);
            // A lane that is off still writes out, but the next lane reads that three steps later
            // with the same sample index, so it is off as well and the value reaches no history.
            const __m128d on = _mm_and_pd(_mm_cmpge_pd(back, _mm_setzero_pd()),
                                          _mm_cmplt_pd(back, _mm_set1_pd(frames)));
            c.x2[j] = Select(on, c.x1[j], c.x2[j]);
            c.x1[j] = Select(on, x[j], c.x1[j]);
            c.y2[j] = Select(on, c.y1[j], c.y2[j]);
            c.y1[j] = Select(on, y, c.y1[j]);
        } else {
            c.x2[j] = c.x1[j];
            c.x1[j] = x[j];
            c.y2[j] = c.y1[j];
            c.y1[j] = y;
        }
    }
}

// An odd lane lies in the upper half and is moved down before it can be extracted.
inline double Lane(const CascadeLanes& c, int slot, int k) {
    const __m128d v = c.out[slot][k / 2];
    return k % 2 ? _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)) : _mm_cvtsd_f64(v);
}

template <int kPairs>
void RunLanes(CascadeLanes& c, int lanes, int16_t* data, int frames) {
    const int last = lanes - 1;
    // Ten lanes give fill = 27, so 480 frames take 507 steps: the last lane writes sample 0 at
    // step 27.
    const int fill = kSkew * last;  // steps before the last lane starts
    const int total = frames + fill;
    auto masked = [&](int step) {
        const int slot = step % kSkew;
        // Beyond the last sample lane 0 is masked off, so the 0.0 only avoids reading past the
        // buffer.
        CascadeStep<kPairs, true>(c, step < frames ? data[step] : 0.0, slot, step, frames);
        const int t = step - fill;
        // The written index trails the read index by fill, so working in place never overwrites a
        // sample still to be read.
        if (t >= 0 && t < frames) data[t] = static_cast<int16_t>(Lane(c, slot, last));
    };
    int s = 0;
    // Lanes start one by one. With frames shorter than fill, the unrolled loop is skipped and the
    // last loop finishes the masked steps.
    for (; s < total && s < fill; ++s) masked(s);
    // Every lane busy; fill is a multiple of kSkew, so the ring slots are known per unrolled step.
    for (; s + kSkew <= frames; s += kSkew) {
        static_assert(kSkew == 3);
        CascadeStep<kPairs, false>(c, data[s], 0, s, frames);
        data[s - fill] = static_cast<int16_t>(Lane(c, 0, last));
        CascadeStep<kPairs, false>(c, data[s + 1], 1, s + 1, frames);
        data[s + 1 - fill] = static_cast<int16_t>(Lane(c, 1, last));
        CascadeStep<kPairs, false>(c, data[s + 2], 2, s + 2, frames);
        data[s + 2 - fill] = static_cast<int16_t>(Lane(c, 2, last));
    }
    // Covers the frames left over by the unrolling and then lets the lanes run out, the last one
    // finishing at step total - 1.
    for (; s < total; ++s) masked(s);
}

#if defined(__x86_64__)
// The same cascade four lanes wide where the processor has AVX: three vectors for ten sections.
constexpr int kWidePairs = 3;  // vectors of four lanes

// Lane k sits in vector k / 4 at position k % 4. Three vectors give twelve lanes, of which at most
// ten carry a section.
struct WideLanes {
    __m256d b0[kWidePairs], b1[kWidePairs], b2[kWidePairs], a1[kWidePairs], a2[kWidePairs];
    __m256d x1[kWidePairs], x2[kWidePairs], y1[kWidePairs], y2[kWidePairs];
    __m256d out[kSkew][kWidePairs];
};

// (last lane of prev, first three lanes of cur)
[[gnu::target("avx")]] inline __m256d ShiftIn(__m256d prev, __m256d cur) {
    // With prev holding lanes 0 to 3 and cur 4 to 7, t is (2, 3, 4, 5) and the shuffle returns (3,
    // 4, 5, 6), the feeders of lanes 4 to 7.
    const __m256d t = _mm256_permute2f128_pd(prev, cur, 0x21);
    return _mm256_shuffle_pd(t, cur, 0x5);
}

// kGuard: a NaN output restarts its lane from silence (see RunCascadeWide).
template <int kVecs, bool kMasked, bool kGuard>
[[gnu::target("avx")]] inline void WideStep(WideLanes& c, double input, int slot, int s,
                                            int frames) {
    // As in CascadeStep, the slot still holds the outputs of three steps ago, and x must be
    // complete before they are replaced.
    __m256d* out = c.out[slot];
    __m256d x[kVecs];
    x[0] = ShiftIn(_mm256_set1_pd(input), out[0]);
    for (int j = 1; j < kVecs; ++j) x[j] = ShiftIn(out[j - 1], out[j]);
    const __m256d hi = _mm256_set1_pd(32767.0);
    const __m256d lo = _mm256_set1_pd(-32767.0);
    for (int j = 0; j < kVecs; ++j) {
        __m256d y = _mm256_add_pd(_mm256_mul_pd(c.b0[j], x[j]), _mm256_mul_pd(c.b1[j], c.x1[j]));
        y = _mm256_add_pd(y, _mm256_mul_pd(c.b2[j], c.x2[j]));
        y = _mm256_sub_pd(y, _mm256_mul_pd(c.a1[j], c.y1[j]));
        y = _mm256_sub_pd(y, _mm256_mul_pd(c.a2[j], c.y2[j]));
        if constexpr (kGuard) y = _mm256_and_pd(y, _mm256_cmp_pd(y, y, _CMP_ORD_Q));
        // Without the guard, max returns its second operand for a NaN, so the output becomes
        // -32767 and the NaN shows only in this lane's y1 and y2.
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(y, lo), hi);
        out[j] = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(clamped));
        if constexpr (kMasked) {
            const double l = 4.0 * j;
            // The arguments run from the highest lane down; for j = 1 the lanes start at steps 12,
            // 15, 18 and 21.
            const __m256d lane =
                _mm256_set_pd(kSkew * (l + 3.0), kSkew * (l + 2.0), kSkew * (l + 1.0), kSkew * l);
            const __m256d back = _mm256_sub_pd(_mm256_set1_pd(static_cast<double>(s)), lane);
            const __m256d on =
                _mm256_and_pd(_mm256_cmp_pd(back, _mm256_setzero_pd(), _CMP_GE_OQ),
                              _mm256_cmp_pd(back, _mm256_set1_pd(frames), _CMP_LT_OQ));
            c.x2[j] = _mm256_blendv_pd(c.x2[j], c.x1[j], on);
            c.x1[j] = _mm256_blendv_pd(c.x1[j], x[j], on);
            c.y2[j] = _mm256_blendv_pd(c.y2[j], c.y1[j], on);
            c.y1[j] = _mm256_blendv_pd(c.y1[j], y, on);
        } else {
            c.x2[j] = c.x1[j];
            c.x1[j] = x[j];
            c.y2[j] = c.y1[j];
            c.y1[j] = y;
        }
    }
}

[[gnu::target("avx")]] inline double WideLane(const WideLanes& c, int slot, int k) {
    // The aligned store requires a 32-byte boundary.
    alignas(32) double v[4];
    _mm256_store_pd(v, c.out[slot][k / 4]);
    return v[k % 4];
}

template <int kVecs, bool kGuard>
[[gnu::target("avx")]] void WideMasked(WideLanes& c, int16_t* data, int frames, int fill, int last,
                                       int step) {
    const int slot = step % kSkew;
    WideStep<kVecs, true, kGuard>(c, step < frames ? data[step] : 0.0, slot, step, frames);
    const int t = step - fill;
    if (t >= 0 && t < frames) data[t] = static_cast<int16_t>(WideLane(c, slot, last));
}

// Follows RunLanes phase by phase: masked start, unrolled middle with all lanes busy, masked end.
// A change to the step order must be made in both.
template <int kVecs, bool kGuard>
[[gnu::target("avx")]] void RunWide(WideLanes& c, int lanes, int16_t* data, int frames) {
    const int last = lanes - 1;
    const int fill = kSkew * last;
    const int total = frames + fill;
    int s = 0;
    for (; s < total && s < fill; ++s) WideMasked<kVecs, kGuard>(c, data, frames, fill, last, s);
    for (; s + kSkew <= frames; s += kSkew) {
        WideStep<kVecs, false, kGuard>(c, data[s], 0, s, frames);
        data[s - fill] = static_cast<int16_t>(WideLane(c, 0, last));
        WideStep<kVecs, false, kGuard>(c, data[s + 1], 1, s + 1, frames);
        data[s + 1 - fill] = static_cast<int16_t>(WideLane(c, 1, last));
        WideStep<kVecs, false, kGuard>(c, data[s + 2], 2, s + 2, frames);
        data[s + 2 - fill] = static_cast<int16_t>(WideLane(c, 2, last));
    }
    for (; s < total; ++s) WideMasked<kVecs, kGuard>(c, data, frames, fill, last, s);
}

// v: the nine per-lane fields (b0, b1, b2, a1, a2, x1, x2, y1, y2); the state comes back in it.
template <bool kGuard>
[[gnu::target("avx")]] void RunCascadeWideWith(double (*v)[4 * kWidePairs], int lanes,
                                               int16_t* data, int frames) {
    WideLanes c;
    __m256d* fields[9] = {c.b0, c.b1, c.b2, c.a1, c.a2, c.x1, c.x2, c.y1, c.y2};
    for (int f = 0; f < 9; ++f)
        for (int j = 0; j < kWidePairs; ++j) fields[f][j] = _mm256_loadu_pd(&v[f][4 * j]);
    // The first steps read these slots before any step has written them.
    for (auto& slot : c.out)
        for (__m256d& o : slot) o = _mm256_setzero_pd();
    // Uses just enough vectors: one for up to 4 lanes, two for up to 8, three for 9 or 10.
    switch ((lanes + 3) / 4) {
        case 1:
            RunWide<1, kGuard>(c, lanes, data, frames);
            break;
        case 2:
            RunWide<2, kGuard>(c, lanes, data, frames);
            break;
        default:
            RunWide<3, kGuard>(c, lanes, data, frames);
            break;
    }
    // Rows 5 to 8 are x1, x2, y1 and y2; the coefficients in rows 0 to 4 do not change.
    for (int f = 5; f < 9; ++f)
        for (int j = 0; j < kWidePairs; ++j) _mm256_storeu_pd(&v[f][4 * j], fields[f][j]);
}

// The NaN guard sits on the recursion's critical path, so a block runs without it first: a NaN
// output (only an overflowing filter makes one) feeds its lane's every later output, so it is
// still in that lane's y1 or y2 at the end, and then the block runs again with the guard from the
// saved state and samples. Blocks too long to save run with the guard.
constexpr int kUnguardedFrames = 2048;

[[gnu::target("avx")]] void RunCascadeWide(double (*v)[4 * kWidePairs], int lanes, int16_t* data,
                                           int frames) {
    if (frames > kUnguardedFrames) {
        RunCascadeWideWith<true>(v, lanes, data, frames);
        return;
    }
    double saved[9][4 * kWidePairs];
    int16_t samples[kUnguardedFrames];
    // The unguarded run overwrites both the history in v and the samples in place, so both copies
    // are needed for a second run.
    std::memcpy(saved, v, sizeof saved);
    std::memcpy(samples, data, sizeof(int16_t) * static_cast<size_t>(frames));
    RunCascadeWideWith<false>(v, lanes, data, frames);
    bool nan = false;
    for (int k = 0; k < lanes; ++k) nan = nan || std::isnan(v[7][k]) || std::isnan(v[8][k]);
    if (!nan) return;
    std::memcpy(v, saved, sizeof saved);
    std::memcpy(data, samples, sizeof(int16_t) * static_cast<size_t>(frames));
    RunCascadeWideWith<true>(v, lanes, data, frames);
}

// ZANFO_BIQUAD_LANES=2 keeps the two-lane path (the tests compare both); read per call.
bool UseWide() {
    // The processor is asked once and the result kept. The AVX functions hold instructions that
    // other processors cannot execute, so they must be reached only after this test.
    static const bool avx = __builtin_cpu_supports("avx");
    const char* lanes = std::getenv("ZANFO_BIQUAD_LANES");
    return avx && !(lanes && std::strcmp(lanes, "2") == 0);
}
#endif

// Takes 1 to kCascadeLanes non-null mono records, run in array order. They must be distinct: a
// record listed twice would start both lanes from the same history and keep only the later lane's
// result.
void RunCascade(biquad_memory* const* mems, int lanes, int16_t* data, int frames) {
    // One row per field and one column per lane, twelve wide to fill three AVX vectors. Unused
    // columns stay zero, so spare lanes compute with zero coefficients and are not copied back.
    double v[9][12] = {};
    for (int k = 0; k < lanes; ++k) {
        const biquad_memory& m = *mems[k];
        const double in[9] = {m.b0,
                              m.b1,
                              m.b2,
                              m.a1,
                              m.a2,
                              static_cast<double>(m.x1[0]),
                              static_cast<double>(m.x2[0]),
                              m.y1[0],
                              m.y2[0]};
        for (int f = 0; f < 9; ++f) v[f][k] = in[f];
    }
#if defined(__x86_64__)
    if (UseWide()) {
        RunCascadeWide(v, lanes, data, frames);
        // Marks the work as done: the SSE2 run below is skipped, but the final loop still copies
        // the history from v into the records.
        frames = 0;
    }
#endif
    CascadeLanes c;
    __m128d* fields[9] = {c.b0, c.b1, c.b2, c.a1, c.a2, c.x1, c.x2, c.y1, c.y2};
    for (int f = 0; f < 9; ++f)
        for (int j = 0; j < kCascadePairs; ++j) fields[f][j] = _mm_loadu_pd(&v[f][2 * j]);
    for (auto& slot : c.out)
        for (__m128d& o : slot) o = _mm_setzero_pd();
    if (frames > 0) {
        // Rounds up to whole pairs: 7 lanes use 4 pairs, with one lane spare.
        switch ((lanes + 1) / 2) {
            case 1:
                RunLanes<1>(c, lanes, data, frames);
                break;
            case 2:
                RunLanes<2>(c, lanes, data, frames);
                break;
            case 3:
                RunLanes<3>(c, lanes, data, frames);
                break;
            case 4:
                RunLanes<4>(c, lanes, data, frames);
                break;
            default:
                RunLanes<5>(c, lanes, data, frames);
                break;
        }
        for (int f = 5; f < 9; ++f)
            for (int j = 0; j < kCascadePairs; ++j) _mm_storeu_pd(&v[f][2 * j], fields[f][j]);
    }
    for (int k = 0; k < lanes; ++k) {
        biquad_memory& m = *mems[k];
        // The x history holds whole 16-bit values, so the cast loses nothing.
        m.x1[0] = static_cast<int32_t>(v[5][k]);
        m.x2[0] = static_cast<int32_t>(v[6][k]);
        m.y1[0] = v[7][k];
        m.y2[0] = v[8][k];
    }
}
#else
constexpr int kCascadeLanes = 1;

void RunCascade(biquad_memory* const* mems, int lanes, int16_t* data, int frames) {
    // One section after another over the whole block gives the same samples as the lanes, because
    // each section passes on clamped whole numbers in both forms.
    for (int k = 0; k < lanes; ++k) Run<1>(mems[k], data, frames, data);
}
#endif

}  // namespace
}  // namespace biquad_detail

// Returns 0 on success, 5 when f0 lies above half the rate and 1 for any other refusal. Only
// success clears the history, so a redesigned filter starts from silence.
int rtcm_biquad_getopts(biquad_memory* mem) {
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: null record\n");
        return 1;
    }
    if (mem->fs <= 0 || (mem->channels != 1 && mem->channels != 2)) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: fs=%d channels=%d\n", mem->fs,
                mem->channels);
        return 1;
    }
    const double w0 = 2.0 * M_PI * mem->f0 / mem->fs;
    // The square root of the linear gain: 12 dB gives 1.995, whose square 3.98 is the gain reached
    // at a peak or on a shelf.
    const double amp = std::exp(mem->gain_db / 40.0 * std::log(10.0));
    // f0 > fs / 2 is w0 > pi without the rounding of w0: f0 = fs / 2 stays accepted.
    if (mem->f0 > mem->fs / 2.0) {
        AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: w0 > M_PI:%lf\n", w0);
        return 5;
    }
    // Refusals above this line leave the earlier coefficients in place; those below it leave the
    // filter mute.
    biquad_detail::Silence(mem);
    if (mem->qtype == kBiquadUnsupported) return 1;
    const double alpha = biquad_detail::Alpha(*mem, w0, amp);
    const double c = std::cos(w0);
    const double s = 2.0 * std::sqrt(amp) * alpha;
    switch (mem->ftype) {
        // For fs 48000, f0 12000 and quality 0.5, c is 0 and alpha 1, so b0, b1, b2 become 0.25,
        // 0.5, 0.25 after the division by a0 = 2. They sum to 1, so a constant input keeps its
        // level.
        case kBiquadLowPass:
            mem->b0 = mem->b2 = (1.0 - c) / 2.0;
            mem->b1 = 1.0 - c;
            mem->a0 = 1.0 + alpha;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha;
            break;
        // The b terms add up to zero, so a constant input dies away.
        case kBiquadHighPass:
            mem->b0 = mem->b2 = (1.0 + c) / 2.0;
            mem->b1 = -(1.0 + c);
            mem->a0 = 1.0 + alpha;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha;
            break;
        case kBiquadPeaking:
            // At 0 dB numerator and denominator would be equal. The refusal makes Biquad_Create
            // return null, which Biquad_Process and Biquad_ProcessCascade take as a stage that
            // changes nothing.
            if (amp == 1.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==1");
                return 1;
            }
            mem->b0 = 1.0 + alpha * amp;
            mem->b1 = -2.0 * c;
            mem->b2 = 1.0 - alpha * amp;
            mem->a0 = 1.0 + alpha / amp;
            mem->a1 = -2.0 * c;
            mem->a2 = 1.0 - alpha / amp;
            break;
        case kBiquadLowShelf:
            if (amp == 1.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==1");
                return 1;
            }
            // For a constant input the b terms sum to amp * amp times the a terms, which is the
            // full gain; at half the rate the gain is 1.
            mem->b0 = amp * ((amp + 1.0) - (amp - 1.0) * c + s);
            mem->b1 = 2.0 * amp * ((amp - 1.0) - (amp + 1.0) * c);
            mem->b2 = amp * ((amp + 1.0) - (amp - 1.0) * c - s);
            mem->a0 = (amp + 1.0) + (amp - 1.0) * c + s;
            mem->a1 = -2.0 * ((amp - 1.0) + (amp + 1.0) * c);
            mem->a2 = (amp + 1.0) + (amp - 1.0) * c - s;
            break;
        case kBiquadHighShelf:
            if (amp == 0.0) {
                AEM_LOG(biquad_detail::kSource, "error:A==0");
                return 1;
            }
            // The low shelf with the sign of c turned, so the full gain applies at half the rate
            // and a constant input keeps its level.
            mem->b0 = amp * ((amp + 1.0) + (amp - 1.0) * c + s);
            mem->b1 = -2.0 * amp * ((amp - 1.0) + (amp + 1.0) * c);
            mem->b2 = amp * ((amp + 1.0) + (amp - 1.0) * c - s);
            mem->a0 = (amp + 1.0) - (amp - 1.0) * c + s;
            mem->a1 = 2.0 * ((amp - 1.0) - (amp + 1.0) * c);
            mem->a2 = (amp + 1.0) - (amp - 1.0) * c - s;
            break;
        default:
            AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: unknown type %d\n", mem->ftype);
            return 1;
    }
    mem->b0 /= mem->a0;
    mem->b1 /= mem->a0;
    mem->b2 /= mem->a0;
    mem->a1 /= mem->a0;
    mem->a2 /= mem->a0;
    // Catches the NaN or infinity that an unusable q or f0 leaves behind, before it can enter a
    // recursion.
    for (double v : {mem->b0, mem->b1, mem->b2, mem->a1, mem->a2}) {
        if (!std::isfinite(v)) {
            AEM_LOG(biquad_detail::kSource, "rtcm_biquad_getopts: no finite design for q=%lf\n",
                    mem->q);
            biquad_detail::Silence(mem);
            return 1;
        }
    }
    std::memset(mem->x1, 0, sizeof mem->x1);
    std::memset(mem->x2, 0, sizeof mem->x2);
    std::memset(mem->y1, 0, sizeof mem->y1);
    std::memset(mem->y2, 0, sizeof mem->y2);
    return 0;
}

// Returns null for a refused design as well as for failed memory; the log tells them apart.
biquad_memory* Biquad_Create(int fs, int channels, int ftype, int f0, float q, float gain_db) {
    // calloc/free pair: Biquad_Destroy releases it.
    auto* mem = static_cast<biquad_memory*>(std::calloc(1, sizeof(biquad_memory)));
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Create:malloc fail");
        return nullptr;
    }
    biquad_detail::Fill(mem, fs, channels, ftype, f0, q, gain_db);
    const int rc = rtcm_biquad_getopts(mem);
    if (rc != 0) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Create: init fail:%d\n", rc);
        std::free(mem);
        return nullptr;
    }
    return mem;
}

// Reconfigures a record in place. The parameters are stored before the design is checked, so after
// a refusal they no longer describe the coefficients.
int Biquad_Set(biquad_memory* mem, int fs, int channels, int ftype, int f0, float q,
               float gain_db) {
    if (!mem) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Set: null record\n");
        return -1;
    }
    biquad_detail::Fill(mem, fs, channels, ftype, f0, q, gain_db);
    return rtcm_biquad_getopts(mem);
}

int Biquad_Process(biquad_memory* mem, const int16_t in[], int frames, int16_t out[],
                   int* outframes) {
    if (frames < 0 || (frames > 0 && (!in || !out)) ||
        (mem && mem->channels != 1 && mem->channels != 2)) {
        AEM_LOG(biquad_detail::kSource, "Biquad_Process: bad arguments frames=%d channels=%d\n",
                frames, mem ? mem->channels : 0);
        return -1;
    }
    // A null record passes the signal on, taken as mono; memmove allows the two buffers to
    // overlap.
    if (!mem) {
        if (frames > 0 && in != out)
            std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(frames));
    } else if (mem->channels == 1) {
        biquad_detail::Run<1>(mem, in, frames, out);
    } else {
        biquad_detail::Run<2>(mem, in, frames, out);
    }
    if (outframes) *outframes = frames;
    return 0;
}

int Biquad_ProcessCascade(biquad_memory* const* mems, int count, int16_t data[], int frames) {
    bool mono = true;
    // Testing mems first keeps a null array from being read before the argument check below
    // reports it.
    for (int k = 0; mems && k < count; ++k)
        if (mems[k] && mems[k]->channels != 1) mono = false;
    if (count < 0 || (count > 0 && !mems) || frames < 0 || (frames > 0 && !data) || !mono) {
        AEM_LOG(biquad_detail::kSource,
                "Biquad_ProcessCascade: bad arguments count=%d frames=%d mono=%d\n", count, frames,
                mono ? 1 : 0);
        return -1;
    }
    biquad_memory* group[biquad_detail::kCascadeLanes];
    int used = 0;
    // Runs one step past the end to flush an unfinished group: 13 records with ten lanes go as 10
    // and then 3, the second group reading what the first left in data. Null entries take no lane.
    for (int k = 0; k <= count; ++k) {
        if (k < count && mems[k]) group[used++] = mems[k];
        if (used > 0 && (used == biquad_detail::kCascadeLanes || k == count)) {
            if (frames > 0) biquad_detail::RunCascade(group, used, data, frames);
            used = 0;
        }
    }
    return 0;
}

// Null is accepted, as free ignores it.
void Biquad_Destroy(biquad_memory* mem) {
    std::free(mem);
}

}  // namespace zanfo_aem
