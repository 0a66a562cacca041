/*
 * Converts 16-bit mono PCM between sample rates with fixed-point filters. Initialisation picks the
 * stages for a rate pair and stores them as function pointers: an optional halving or quartering
 * in front, one main stage, and an optional doubling or quadrupling behind, which keeps the main
 * stage at 48 kHz or below. Processing runs the input through them in batches, and the filter
 * memories in the state join one batch or call to the next. A state must be initialised
 * successfully before use, and calls on it must follow the order of the signal.
 */
#include "engine/audio/dsp/PcmResampler.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zerivo::nerbo {
namespace {

// 32-bit fixed-point helpers. Sums wrap as the filters' 32-bit arithmetic expects.
inline int32_t Add(int32_t a, int32_t b) {
    // Unsigned arithmetic makes the wrap well defined; signed overflow would be undefined
    // behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Shl(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}
// (a x the low 16 bits of b taken as signed) >> 16; the product fits 47 bits and the result
// 31, so one wide multiply gives what the split 16-bit halves give.
inline int32_t Smulwb(int32_t a, int32_t b) {
    // Only the low 16 bits of b count, so a factor of 0.5 or more in Q16 does not fit. Callers
    // write it as the factor minus one and add the value back with Smlawb.
    const int32_t b16 = static_cast<int16_t>(b);
    return static_cast<int32_t>((static_cast<int64_t>(a) * b16) >> 16);
}
inline int32_t Smlawb(int32_t c, int32_t a, int32_t b) {
    return Add(c, Smulwb(a, b));
}
inline int32_t Smulww(int32_t a, int32_t b) {
    // Unlike Smulwb this uses all of b, which the sample rates in the initialisation need because
    // they exceed 32767.
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}
inline int32_t RndShift(int32_t x, int n) {
    // Rounds halves upwards without adding to the full-size value, which could overflow. For n =
    // 10, 1536 (1.5) gives 2 and -1536 gives -1. n must be at least 1.
    return ((x >> (n - 1)) + 1) >> 1;
}
inline int16_t Sat16(int32_t x) {
    return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

constexpr int kFirOrder = 12;     // delay line of the FIR downsampler
constexpr int kInterpOrder = 6;   // delay line of the interpolating FIR
// This is 10 ms at 48 kHz, the highest rate the main stage sees, and it sizes the stack buffers
// below.
constexpr int kMaxBatch = 480;    // inner samples per batch
constexpr int kFracPhases = 144;  // phases of the interpolating FIR

// Coefficient sets of the FIR downsampler: two AR2 coefficients, then six taps per phase.
constexpr int16_t kDown3_4[] = {-18249, -12532, -97,  284,   -495, 309, 10268, 20317, -94,  156,
                                -48,    -720,   5984, 18278, -45,  -4,  237,   -847,  2540, 14662};
// Two phases of six taps follow the AR pair. The second half of each 12-tap filter is not stored,
// because it is the mirrored phase read backwards.
constexpr int16_t kDown2_3[] = {-11891, -12486, 20,  211,  -657, 688,  8423,
                                15911,  -44,    197, -152, -653, 3855, 13015};
// With a single phase the filter is its own mirror, so six taps describe all twelve.
constexpr int16_t kDown1_2[] = {2415, -13101, 158, -295, -400, 1265, 4832, 7968};
constexpr int16_t kDown3_8[] = {13270, -13738, -294, -123, 747, 2043, 3339, 3995, -151, -311,
                                414,   1583,   2947, 3877, -33, -389, 143,  1141, 2503, 3653};
constexpr int16_t kDown1_3[] = {16643, -14000, -331, 19, 581, 1421, 2290, 2845};
// ARMA4 prefilters of the interpolator for the 441-based downsampling ratios.
constexpr int16_t kArma80_441[] = {13248, -23849, 24126, -9486, 26806, -14286, 1065};
// Arma4 reads the first six values as filter coefficients and the seventh as the output gain.
constexpr int16_t kArma120_441[] = {19311, -15569, 19489, -6950, 21441, -13559, 2370};
constexpr int16_t kArma160_441[] = {23492, -6457, 14358, -4856, 14654, -13008, 4456};
constexpr int16_t kArma240_441[] = {28721, 11254, 3189, -2546, -1495, -12618, 11562};
constexpr int16_t kArma320_441[] = {31454, 24746, -9706, -3386, -17911, -13243, 24797};

struct CoefName {
    const int16_t* coefs;
    const char* name;
};
// The state keeps only a coefficient pointer, so names are found by comparing addresses; a new set
// needs an entry here to be reported.
constexpr CoefName kCoefNames[] = {
    {kDown3_4, "3/4"},
    {kDown2_3, "2/3"},
    {kDown1_2, "1/2"},
    {kDown3_8, "3/8"},
    {kDown1_3, "1/3"},
    {kArma80_441, "arma4 80/441"},
    {kArma120_441, "arma4 120/441"},
    {kArma160_441, "arma4 160/441"},
    {kArma240_441, "arma4 240/441"},
    {kArma320_441, "arma4 320/441"},
};

using FracTable = std::array<std::array<int16_t, 3>, kFracPhases>;

// The interpolating FIR: row p holds the taps at distances 2 + f, 1 + f and f from the output
// point, f = (p + 0.5) / 144, of a symmetric 6-tap windowed-sinc kernel (sinc(x) sinc(x / 3)),
// each row's six taps (with the mirrored row) summing to unity in Q15.
const FracTable& FracFirTable() {
    // Built on first use and shared by all states; C++ guarantees that concurrent first callers
    // wait for one initialisation.
    static const FracTable table = [] {
        FracTable t{};
        auto kernel = [](double x) {
            if (x == 0.0) return 1.0;
            if (std::fabs(x) >= 3.0) return 0.0;
            const double px = M_PI * x;
            return std::sin(px) / px * std::sin(px / 3.0) / (px / 3.0);
        };
        for (int p = 0; p < kFracPhases; ++p) {
            // The half step makes rows mirror each other: row 0 has f = 0.0035 and row 143 has
            // 0.9965, which is 1 - f. Row 143 - p therefore supplies the right-hand taps of row p.
            const double f = (p + 0.5) / kFracPhases;
            // All six taps are needed for the sum, though only the first three are stored. A row
            // and its mirror have the same sum, so both are scaled alike.
            const double taps[6] = {kernel(2 + f), kernel(1 + f), kernel(f),
                                    kernel(1 - f), kernel(2 - f), kernel(3 - f)};
            double sum = 0;
            for (double v : taps) sum += v;
            for (int k = 0; k < 3; ++k) {
                // A tap close to unity can round to 32768, which would wrap to a negative value in
                // 16 bits, hence the clamp.
                const long q = std::lround(taps[k] / sum * 32768.0);
                t[p][k] = static_cast<int16_t>(q > 32767 ? 32767 : (q < -32768 ? -32768 : q));
            }
        }
        return t;
    }();
    return table;
}

// ---- filters over their own states ----

// Halves the rate: n inputs give n / 2 outputs (state s0, s1).
void Down2(int32_t* s, int16_t* out, const int16_t* in, int32_t n) {
    // Even and odd samples pass through separate first-order all-pass sections whose outputs are
    // summed. An odd last input is dropped.
    for (int32_t k = 0; k < n / 2; ++k) {
        int32_t x = Shl(in[2 * k], 10);
        int32_t y = Sub(x, s[0]);
        // The factor is 1 - 25727/65536, about 0.607, too large for a signed 16-bit Q16 constant.
        int32_t xx = Smlawb(y, y, -25727);
        int32_t a = Add(s[0], xx);
        s[0] = Add(x, xx);
        x = Shl(in[2 * k + 1], 10);
        y = Sub(x, s[1]);
        xx = Smulwb(y, 9872);
        a = Add(Add(a, s[1]), xx);
        s[1] = Add(x, xx);
        // Samples are in Q10 and two branches are added, so 11 bits come off. From a zero state,
        // two inputs of 1000 give a = 776265 and an output of 379.
        out[k] = Sat16(RndShift(a, 11));
    }
}

// Quarters the rate: the halving computation per group of four, fed pair sums.
void Down4(int32_t* s, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n / 4; ++k) {
        // The pair sum shifted by 9 is the pair's mean in Q10: 1000 and 1002 give 1001 << 10.
        // Inputs left over from the last group of four are dropped.
        int32_t x = Shl(in[4 * k] + in[4 * k + 1], 9);
        int32_t y = Sub(x, s[0]);
        int32_t xx = Smlawb(y, y, -25727);
        int32_t a = Add(s[0], xx);
        s[0] = Add(x, xx);
        x = Shl(in[4 * k + 2] + in[4 * k + 3], 9);
        y = Sub(x, s[1]);
        xx = Smulwb(y, 9872);
        a = Add(Add(a, s[1]), xx);
        s[1] = Add(x, xx);
        out[k] = Sat16(RndShift(a, 11));
    }
}

// Doubles the rate with a low-complexity all-pass pair (state s0, s1).
void Up2LowQuality(int32_t* s, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        // Both outputs come from the same input through different all-pass sections. They are not
        // summed, so only the 10 scaling bits are removed. The output must not overlap the input,
        // since it is written twice as fast as the input is read.
        const int32_t x = Shl(in[k], 10);
        int32_t y = Sub(x, s[0]);
        int32_t xx = Smulwb(y, 8102);
        out[2 * k] = Sat16(RndShift(Add(s[0], xx), 10));
        s[0] = Add(x, xx);
        y = Sub(x, s[1]);
        xx = Smlawb(y, y, -28753);
        out[2 * k + 1] = Sat16(RndShift(Add(s[1], xx), 10));
        s[1] = Add(x, xx);
    }
}

// Quadruples the rate: the low-complexity doubling with each value written twice.
void Up4(int32_t* s, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = Shl(in[k], 10);
        int32_t y = Sub(x, s[0]);
        int32_t xx = Smulwb(y, 8102);
        // The value is kept in a variable because it fills two output positions; the repeat does
        // no further filtering.
        const int16_t even = Sat16(RndShift(Add(s[0], xx), 10));
        s[0] = Add(x, xx);
        y = Sub(x, s[1]);
        xx = Smlawb(y, y, -28753);
        const int16_t odd = Sat16(RndShift(Add(s[1], xx), 10));
        s[1] = Add(x, xx);
        out[4 * k] = even;
        out[4 * k + 1] = even;
        out[4 * k + 2] = odd;
        out[4 * k + 3] = odd;
    }
}

// Doubles the rate with two all-pass sections per phase and a notch (state s0..s5).
void Up2HighQuality(int32_t* s, int16_t* out, const int16_t* in, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = Shl(in[k], 10);
        // Even output.
        int32_t y = Sub(x, s[0]);
        int32_t xx = Smulwb(y, 4280);
        int32_t a = Add(s[0], xx);
        s[0] = Add(x, xx);
        y = Sub(a, s[1]);
        xx = Smlawb(y, y, -31809);
        int32_t b = Add(s[1], xx);
        s[1] = Add(a, xx);
        // The notch state is shared across phases: the even output reads s5 and s4 and renews s5,
        // then the odd one reads them in swapped roles and renews s4. Swapping or separating the
        // two halves would change the filter.
        b = Smlawb(b, s[5], 13107);
        b = Smlawb(b, s[4], -3604);
        a = Smlawb(b, s[4], 7864);
        s[5] = Sub(b, s[5]);
        // The 256 is half of the final 9-bit step, for rounding. The gain offsets the boost of the
        // notch, so a steady input settles at about 0.994 of its value.
        out[2 * k] = Sat16(Smlawb(256, a, 28508) >> 9);
        // Odd output.
        y = Sub(x, s[2]);
        xx = Smulwb(y, 16295);
        a = Add(s[2], xx);
        s[2] = Add(x, xx);
        y = Sub(a, s[3]);
        xx = Smlawb(y, y, -11521);
        b = Add(s[3], xx);
        s[3] = Add(a, xx);
        b = Smlawb(b, s[4], 13107);
        b = Smlawb(b, s[5], -3604);
        a = Smlawb(b, s[5], 7864);
        s[4] = Sub(b, s[4]);
        out[2 * k + 1] = Sat16(Smlawb(256, a, 28508) >> 9);
    }
}

// Second-order AR prefilter of the downsampler: 32-bit Q8 outputs, unsaturated.
void Ar2(int32_t* s, int32_t* out, const int16_t* in, const int16_t* c, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t o = Add(s[0], Shl(in[k], 8));
        out[k] = o;
        // The shift by 2 and the 16-bit drop in the multiply make the coefficients act as Q14. s0
        // must be renewed from the old s1 before s1 is overwritten.
        const int32_t t = Shl(o, 2);
        s[0] = Smlawb(s[1], t, c[0]);
        s[1] = Smulwb(t, c[1]);
    }
}

// Fourth-order ARMA prefilter of the interpolator without doubling.
void Arma4(int32_t* s, int16_t* out, const int16_t* in, const int16_t* c, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = Shl(in[k], 8);
        // Two second-order sections in series: s0 and s1 serve the first, s2 and s3 the second.
        // States are held in Q6, so they are scaled up by 2 bits to meet the Q8 signal.
        const int32_t o1 = Add(i, Shl(s[0], 2));
        const int32_t o2 = Add(o1, Shl(s[2], 2));
        // As in Ar2, the first state of each section takes the old second state, so s0 and s2 are
        // computed before s1 and s3.
        s[0] = Smlawb(Smlawb(s[1], i, c[0]), o1, c[2]);
        s[2] = Smlawb(Smlawb(s[3], o1, c[1]), o2, c[4]);
        s[1] = Smlawb(i >> 2, o1, c[3]);
        s[3] = Smlawb(o1 >> 2, o2, c[5]);
        // The last coefficient scales the result, and 128 rounds the step from Q8 back to samples.
        out[k] = Sat16(Smlawb(128, o2, c[6]) >> 8);
    }
}

// ---- main stages ----

void Copy(PcmResamplerState*, int16_t* out, const int16_t* in, int32_t n) {
    if (n > 0 && out != in) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
}

void Up2HighQualityStage(PcmResamplerState* st, int16_t* out, const int16_t* in, int32_t n) {
    Up2HighQuality(st->iirState, out, in, n);
}

void IirFir(PcmResamplerState* st, int16_t* out, const int16_t* in, int32_t n) {
    const FracTable& table = FracFirTable();
    // The front six places hold the end of the previous batch, so the first outputs can reach back
    // across the batch border.
    int16_t buf[2 * kMaxBatch + kInterpOrder];
    // Narrowing loses nothing, because this stage saves 16-bit values into the wider slots that
    // DownFir also uses.
    for (int i = 0; i < kInterpOrder; ++i) buf[i] = static_cast<int16_t>(st->firState[i]);
    int32_t nIn = 0;
    for (;;) {
        nIn = n < st->batchSize ? n : st->batchSize;
        if (st->input2x) {
            st->up2Stage(st->iirState, buf + kInterpOrder, in, nIn);
        } else {
            Arma4(st->iirState, buf + kInterpOrder, in, st->coefs, nIn);
        }
        // The read position is in Q16 of the filtered signal, which is twice as long as the batch
        // when input2x is set. The largest value, 480 << 17, still fits 32 bits.
        const int32_t maxIndex = nIn << (16 + st->input2x);
        // The position restarts at 0 in every batch and no fraction is carried over, so a batch
        // other than the last must span whole cycles of the rate ratio. The batch size from the
        // initialisation sees to that.
        for (int32_t p = 0; p < maxIndex; p += st->invRatioQ16) {
            // Maps the fraction to a row from 0 to 143. With a step of 87382 the second output has
            // p >> 16 = 1 and fraction 21846, which gives row 48 and mirror row 95.
            const int32_t phase = Smulwb(p & 0xFFFF, kFracPhases);
            const int16_t* b = buf + (p >> 16);
            const auto& left = table[static_cast<size_t>(phase)];
            const auto& right = table[static_cast<size_t>(kFracPhases - 1 - phase)];
            // The output point lies between b[2] and b[3]; the left row weighs the three older
            // values and the mirrored row, read backwards, the three newer ones.
            int32_t sum = b[0] * left[0];
            sum = Add(sum, b[1] * left[1]);
            sum = Add(sum, b[2] * left[2]);
            sum = Add(sum, b[3] * right[2]);
            sum = Add(sum, b[4] * right[1]);
            sum = Add(sum, b[5] * right[0]);
            *out++ = Sat16(RndShift(sum, 15));
        }
        in += nIn;
        n -= nIn;
        if (n <= 0) break;
        // The last six filtered values become the history of the next batch. On the final batch
        // they stay put, and the loop below saves them in the state from the same place.
        std::memmove(buf, buf + (nIn << st->input2x), kInterpOrder * sizeof(int16_t));
    }
    for (int i = 0; i < kInterpOrder; ++i) st->firState[i] = buf[(nIn << st->input2x) + i];
}

// One output of the symmetric halving FIR from buf[0..11].
inline int16_t HalfTap(const int32_t* b, const int16_t* f) {
    int32_t sum = 0;
    // Values at equal distance from the centre share a tap, so twelve positions need six
    // multiplications.
    for (int k = 0; k < 6; ++k) sum = Smlawb(sum, Add(b[k], b[11 - k]), f[k]);
    return Sat16(RndShift(sum, 6));
}

#if defined(__x86_64__)
// Every second position of buf[from..from+15], in order.
[[gnu::target("avx2")]] inline __m256i EvenLanes(const int32_t* from) {
    // The float casts only relabel the bits, to make the two-source shuffle available; no number
    // is converted.
    const __m256 lo =
        _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    const __m256 hi =
        _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)));
    const __m256 even = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    // The shuffle works within 128-bit halves and leaves the pairs in the order 0, 2 of each
    // source, then 4, 6; swapping the middle two restores ascending positions.
    return _mm256_permute4x64_epi64(_mm256_castps_si256(even), _MM_SHUFFLE(3, 1, 2, 0));
}

// HalfTap for outputs j = 0 .. count - 1 at buf + 2j, eight at a time in 32-bit lanes (the
// same wrapping sums and products); returns how many it wrote. Reads up to buf[2 count + 10].
[[gnu::target("avx2")]] int32_t HalfTapsAvx2(const int32_t* buf, const int16_t* f, int32_t count,
                                             int16_t* out) {
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const int32_t* b = buf + 2 * j;
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < 6; ++k) {
            const __m256i x = _mm256_add_epi32(EvenLanes(b + k), EvenLanes(b + 11 - k));
            const __m256i c = _mm256_set1_epi32(f[k]);
            // Splitting x into halves reproduces the 64-bit product shifted by 16 in 32-bit lanes.
            // For x = -1 and c = 3 the high part is -3 and the low part 196605 >> 16 = 2, giving
            // -1 as Smulwb does.
            const __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(x, 16), c);
            const __m256i low = _mm256_srai_epi32(
                _mm256_mullo_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)), c), 16);
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(high, low));
        }
        // The same rounding as RndShift with n = 6; the pack that follows saturates to 16 bits
        // like Sat16, so vector and scalar outputs agree.
        const __m256i rounded =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(sum, 5), _mm256_set1_epi32(1)), 1);
        const __m128i packed =
            _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), packed);
    }
    return j;
}

bool HalfTapsWide() {
    // The check runs once and its result is kept. The CPU data must be initialised before it is
    // queried, hence the comma expression.
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2;
}
#endif

void DownFir(PcmResamplerState* st, int16_t* out, const int16_t* in, int32_t n) {
    // The delay line holds the unsaturated 32-bit prefilter output, so the history in firState is
    // copied at full width.
    int32_t buf[kMaxBatch + kFirOrder];
    int16_t halved[kMaxBatch];
    std::memcpy(buf, st->firState, kFirOrder * sizeof(int32_t));
    const int16_t* f = st->coefs + 2;
    const int32_t fracs = st->firFracs;
    // True for a ratio of exactly 2, including a quarter-rate conversion after its first halving.
    // Thirds also have one phase but a step of 3 << 16, so they take the general loop.
    const bool halving = fracs == 1 && st->invRatioQ16 == 2 << 16;
    int32_t nIn = 0;
    for (;;) {
        nIn = n < st->batchSize ? n : st->batchSize;
        // In this stage input2x means that the input is halved first, the opposite of its use in
        // IirFir. From here nIn counts halved samples.
        if (st->input2x) {
            Down2(st->down2State, halved, in, nIn);
            nIn >>= 1;
            Ar2(st->iirState, buf + kFirOrder, halved, st->coefs, nIn);
        } else {
            Ar2(st->iirState, buf + kFirOrder, in, st->coefs, nIn);
        }
        if (halving) {
            // Output j from buf + 2j.
            const int32_t count = (nIn + 1) / 2;
            int32_t j = 0;
#if defined(__x86_64__)
            // The vector code handles whole groups of eight; the scalar loop continues from j, or
            // from 0 without AVX2.
            if (HalfTapsWide()) j = HalfTapsAvx2(buf, f, count, out);
#endif
            for (; j < count; ++j) out[j] = HalfTap(buf + 2 * j, f);
            out += count;
        } else {
            for (int32_t p = 0; p < (nIn << 16); p += st->invRatioQ16) {
                const int32_t* b = buf + (p >> 16);
                int32_t sum = 0;
                if (fracs == 1) {
                    for (int k = 0; k < 6; ++k) sum = Smlawb(sum, Add(b[k], b[11 - k]), f[k]);
                } else {
                    // For a 3/4 conversion the step is 87382, so the second output has fraction
                    // 21846 and 21846 * 3 >> 16 = 1. One unit less per step would give phase 0 and
                    // the wrong taps, which is why the step is rounded up.
                    const int32_t phase = Smulwb(p & 0xFFFF, fracs);
                    const int16_t* fa = f + 6 * phase;
                    const int16_t* fb = f + 6 * (fracs - 1 - phase);
                    for (int k = 0; k < 6; ++k) {
                        sum = Smlawb(sum, b[k], fa[k]);
                        sum = Smlawb(sum, b[11 - k], fb[k]);
                    }
                }
                *out++ = Sat16(RndShift(sum, 6));
            }
        }
        in += nIn << st->input2x;
        // Counts return to original input samples here, since nIn was halved above.
        n -= nIn << st->input2x;
        // With halving first, a single leftover sample cannot form a pair, so the loop ends
        // instead of running an empty batch.
        if (n <= st->input2x) break;
        std::memmove(buf, buf + nIn, kFirOrder * sizeof(int32_t));
    }
    std::memcpy(st->firState, buf + nIn, kFirOrder * sizeof(int32_t));
}

int32_t Gcd(int32_t a, int32_t b) {
    return std::gcd(a, b);
}

}  // namespace

int32_t PcmResampler_Init(PcmResamplerState* st, int32_t inRate, int32_t outRate) {
    if (!st) return -1;
    // Clearing first means that a refused rate leaves no main stage, and processing then returns
    // -1 instead of using an older setup.
    std::memset(static_cast<void*>(st), 0, sizeof(*st));
    if (inRate < 8000 || inRate > 192000 || outRate < 8000 || outRate > 192000) return -1;

    if (inRate > 96000) {
        st->preDownsamplers = 2;
        st->preDownStage = &Down4;
    } else if (inRate > 48000) {
        st->preDownsamplers = 1;
        st->preDownStage = &Down2;
    }
    if (outRate > 96000) {
        st->postUpsamplers = 2;
        st->postUpStage = &Up4;
    } else if (outRate > 48000) {
        st->postUpsamplers = 1;
        st->postUpStage = &Up2LowQuality;
    }
    if (st->preDownsamplers + st->postUpsamplers > 0) {
        // Shifting in two steps keeps 192000 << 13 inside 32 bits. Rounding up then makes the
        // batch counts exact: from 96000 to 16000 the ratio goes from 10920 to 10923, and 960
        // inputs give 160 outputs rather than 159.
        st->ratioQ16 = ((outRate << 13) / inRate) << 3;
        while (Smulww(st->ratioQ16, inRate) < outRate) st->ratioQ16++;
        st->prePostBatchSize = inRate / 100;
        // From here both rates are those of the main stage, so the ratio and outer batch size
        // above must be taken first.
        inRate >>= st->preDownsamplers;
        outRate >>= st->postUpsamplers;
    }

    st->batchSize = inRate / 100;
    if (inRate % 100 != 0) {
        // When 10 ms is not a whole number of samples, the batch becomes a multiple of the ratio's
        // cycle. For 11025 to 16000 the cycle is 441 inputs, so the batch is 441. A cycle above
        // 480 is cut to the buffer size.
        const int32_t cycle = inRate / Gcd(inRate, outRate);
        st->batchSize = cycle > kMaxBatch ? kMaxBatch : (kMaxBatch / cycle) * cycle;
    }

    int32_t up2 = 0;
    int32_t down2 = 0;
    auto interpolateWithDoubling = [&] {
        st->mainStage = &IirFir;
        st->input2x = 1;
        // Inner rates above 24000 use the cheaper doubling, with two states instead of six.
        st->up2Stage = inRate <= 24000 ? &Up2HighQuality : &Up2LowQuality;
        up2 = 1;
    };
    auto downsample = [&](int32_t fracs, const int16_t* coefs, int32_t halveFirst) {
        st->mainStage = &DownFir;
        st->firFracs = fracs;
        st->coefs = coefs;
        st->input2x = halveFirst;
        down2 = halveFirst;
    };
    // The ratios are compared by cross-multiplying, so a match is exact and needs no division.
    if (outRate == inRate) {
        st->mainStage = &Copy;
    } else if (outRate == 2 * inRate) {
        // The doubling filter alone does the job here, without the interpolating FIR.
        st->mainStage = &Up2HighQualityStage;
    } else if (outRate > inRate) {
        interpolateWithDoubling();
    } else if (4 * outRate == 3 * inRate) {
        downsample(3, kDown3_4, 0);
    } else if (3 * outRate == 2 * inRate) {
        downsample(2, kDown2_3, 0);
    } else if (2 * outRate == inRate) {
        downsample(1, kDown1_2, 0);
    } else if (8 * outRate == 3 * inRate) {
        downsample(3, kDown3_8, 0);
    } else if (3 * outRate == inRate) {
        downsample(1, kDown1_3, 0);
    } else if (4 * outRate == inRate) {
        downsample(1, kDown1_2, 1);
    } else if (6 * outRate == inRate) {
        downsample(1, kDown1_3, 1);
    } else {
        // For example, 44100 to 16000 matches the third set, as 441 * 16000 = 160 * 44100. These
        // sets filter at the input rate, so input2x stays 0 and the step below is not doubled.
        const int16_t* arma = nullptr;
        if (441 * outRate == 80 * inRate) arma = kArma80_441;
        if (441 * outRate == 120 * inRate) arma = kArma120_441;
        if (441 * outRate == 160 * inRate) arma = kArma160_441;
        if (441 * outRate == 240 * inRate) arma = kArma240_441;
        if (441 * outRate == 320 * inRate) arma = kArma320_441;
        if (arma) {
            st->mainStage = &IirFir;
            st->input2x = 0;
            st->coefs = arma;
        } else {
            // A downsampling ratio without a set of its own, such as 48000 to 44100, is doubled
            // and interpolated like an upsampling one.
            interpolateWithDoubling();
        }
    }

    // The step is input positions per output in Q16, rounded up so that a batch never yields one
    // output too many. From 16000 to 24000 it is 87382: 160 inputs, doubled to 320, give 240
    // outputs, where 87381 would give 241.
    st->invRatioQ16 = ((inRate << (14 + up2 - down2)) / outRate) << 2;
    while (Smulww(st->invRatioQ16, outRate << down2) < (inRate << up2)) st->invRatioQ16++;

    // Set last, so only a completed setup passes the check in PcmResampler_Process.
    st->marker = kPcmResamplerMarker;
    return 0;
}

int32_t PcmResampler_Process(PcmResamplerState* st, int16_t* out, const int16_t* in, int32_t n) {
    if (!st || st->marker != kPcmResamplerMarker || !st->mainStage) return -1;
    // Tested before the buffers, so an empty call may pass null pointers.
    if (n <= 0) return 0;
    if (!out || !in) return -1;
    // Stages write output before they have read all input, so an in-place call works from a copy,
    // and its length is limited by that buffer. Only identical pointers are detected; the caller
    // must avoid partial overlaps.
    if (in == out) {
        if (n > kPcmResamplerInPlaceMax) return -1;
        std::memcpy(st->inPlaceBuffer, in, static_cast<size_t>(n) * sizeof(int16_t));
        in = st->inPlaceBuffer;
    }
    // Without outer stages the main stage gets the whole length and splits it into batches itself.
    if (st->preDownsamplers + st->postUpsamplers == 0) {
        st->mainStage(st, out, in, n);
        return 0;
    }
    // An outer batch is 10 ms, at most 1920 samples, and quartering brings that down to the 480
    // that fit here.
    int16_t inBuf[kMaxBatch];
    int16_t outBuf[kMaxBatch];
    while (n > 0) {
        const int32_t nIn = n < st->prePostBatchSize ? n : st->prePostBatchSize;
        // Outputs at the final rate. The main stage does not report a count, so the input length
        // of the last stage and the advance of `out` both rest on this value.
        const int32_t nOut = Smulwb(st->ratioQ16, nIn);
        if (st->preDownsamplers > 0) {
            st->preDownStage(st->preDownState, inBuf, in, nIn);
            if (st->postUpsamplers > 0) {
                // From 96000 to 192000, 960 inputs are halved to 480, copied, and quadrupled to
                // the 1920 that nOut predicts.
                st->mainStage(st, outBuf, inBuf, nIn >> st->preDownsamplers);
                st->postUpStage(st->postUpState, out, outBuf, nOut >> st->postUpsamplers);
            } else {
                st->mainStage(st, out, inBuf, nIn >> st->preDownsamplers);
            }
        } else {
            st->mainStage(st, outBuf, in, nIn);
            st->postUpStage(st->postUpState, out, outBuf, nOut >> st->postUpsamplers);
        }
        in += nIn;
        out += nOut;
        n -= nIn;
    }
    return 0;
}

namespace detail {

PcmResamplerKind PcmResamplerMainKind(const PcmResamplerState& st) {
    // The stage's address identifies it; a cleared state matches none of them and ends as kNone.
    if (st.mainStage == &Copy) return PcmResamplerKind::kCopy;
    if (st.mainStage == &Up2HighQualityStage) return PcmResamplerKind::kUp2HighQuality;
    if (st.mainStage == &IirFir) return PcmResamplerKind::kIirFir;
    if (st.mainStage == &DownFir) return PcmResamplerKind::kDownFir;
    return PcmResamplerKind::kNone;
}

const char* PcmResamplerCoefsName(const PcmResamplerState& st) {
    // Copying and doubling setups leave the pointer null, so they match no entry.
    for (const CoefName& c : kCoefNames) {
        if (c.coefs == st.coefs) return c.name;
    }
    return "";
}

bool PcmResamplerUsesHighQualityUp2(const PcmResamplerState& st) {
    // Reports only the doubling in front of the interpolating FIR. A plain 1:2 conversion calls
    // the filter through its main stage, leaves up2Stage null and gives false.
    return st.up2Stage == &Up2HighQuality;
}

}  // namespace detail
}  // namespace zerivo::nerbo
