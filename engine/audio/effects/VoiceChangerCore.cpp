/*
 * Changes the pitch and the timbre of a voice independently, with a phase vocoder on overlapping
 * windowed frames. VoiceChangerInit picks the frame length from the sample rate and builds the
 * transform, window, DCT and resampler; VoiceChangerProcess then cuts its input into hops. Each
 * hop's spectrum is split into a smooth envelope and an excitation: the pitch factor moves the
 * excitation's bins, the timbre factor stretches the envelope, and the two are multiplied together
 * again. Past input, phases and the overlap-add tail carry over between hops, so hops must arrive
 * in order. The vector routines hand lanes they cannot settle to scalar code.
 */
#include "engine/audio/effects/VoiceChangerCore.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"
#include "engine/audio/effects/LaneTrig.h"

namespace zanfo_aem {

namespace voicechanger_detail {

constexpr const char* kSource = "voicechanger";
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr int kMaxFrame = 2048;
constexpr int kMaxCoefs = 80;

// What a record at the largest frame holds besides the FFT's tables, whose size
// VoiceChangerFootprint measures (about 36 KB at N = 2048; 64 KB allowed here).
constexpr size_t kLargestFootprint =
    sizeof(voicechanger_memory) + kMaxFrame * sizeof(float) +
    2 * static_cast<size_t>(kMaxFrame / 2 + 1) * kMaxCoefs * sizeof(float) +
    sizeof(ai_mono_pcm_resample_memory) + sizeof(rfft_context) +
    (kMaxFrame / 2 + 1) * sizeof(kiss_fft_cpx) + 64 * 1024;
// The largest term, 2 x 1025 x 80 floats, comes to 656,000 bytes, so a longer frame or more
// coefficients would soon break this limit.
static_assert(kLargestFootprint <= 1100000, "the voice changer record must stay under 1.1 MB");
// At N = 2048 there are 1025 bins, so an interleaved complex array takes 2050 floats, two more
// than the frame has samples.
static_assert(2 * (kMaxFrame / 2 + 1) <= kVoiceChangerArray,
              "complex arrays must hold N/2 + 1 bins");

struct RateRow {
    int rate;
    int framelen;
    int ncep;
};
// The row also fixes the bin width, rate / framelen: 16000 / 1024 is 15.6 Hz and 48000 / 2048 is
// 23.4 Hz.
constexpr RateRow kRates[] = {
    {8000, 1024, 40}, {16000, 1024, 40}, {32000, 1024, 40}, {44100, 2048, 80}, {48000, 2048, 80},
};

// Matches exactly, with no nearest rate: 22050 gives null, which VoiceChangerInit turns into -2.
const RateRow* FindRate(int rate) {
    for (const RateRow& row : kRates)
        if (row.rate == rate) return &row;
    return nullptr;
}

bool NullRecord(const voicechanger_memory* vc) {
    if (vc) return false;
    AEM_LOG(kSource, "[audio]::voice changer handle is null.\n");
    return true;
}

// d wrapped to [-pi, pi] by an even multiple of pi.
double WrapPhase(double d) {
    // The cast truncates, and an odd quotient is then moved one further from zero. For d = 4.0 the
    // quotient 1.27 gives 1, then 2, and the result is 4 - 2 pi = -2.28; for d = -4.0 it goes
    // through -1 to -2 and gives 2.28.
    long q = static_cast<long>(d / kPi);
    if (q >= 0) {
        q += q & 1;
    } else {
        q -= q & 1;
    }
    return d - kPi * static_cast<double>(q);
}

// x minus the nearest multiple of 2 pi.
double WrapTwoPi(double x) {
    // 7.0 is 1.11 turns, so one turn is taken off and 0.717 is left.
    return x - kTwoPi * std::nearbyint(x * (1.0 / kTwoPi));
}

// float(magn x cos(x)) and float(magn x sin(x)) with the libm functions' results: SinCosLanes
// four lanes at a time, each product checked to sit far enough from a float rounding boundary
// that the lanes' error cannot move it; the rest go to libm.

void PolarScalar(const double* x, const double* magn, float* re, float* im, int k) {
    re[k] = static_cast<float>(magn[k] * std::cos(x[k]));
    im[k] = static_cast<float>(magn[k] * std::sin(x[k]));
}

#if defined(__x86_64__)
// Lanes whose float rounding the error bound cannot change, as a mask.
[[gnu::target("avx")]] inline __m256d Settled(__m256d p, __m256d bound) {
    // The exact product lies within bound of p. If p and both ends of that interval round to the
    // same float, the exact product rounds to it too.
    const __m128 f = _mm256_cvtpd_ps(p);
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(p, bound));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(p, bound));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(f, lo), _mm_cmpeq_ps(f, hi));
    // Doubles each 32-bit mask into 64 bits, so that it lines up with the four double lanes.
    return _mm256_castsi256_pd(
        _mm256_set_m128i(_mm_unpackhi_epi32(_mm_castps_si128(same), _mm_castps_si128(same)),
                         _mm_unpacklo_epi32(_mm_castps_si128(same), _mm_castps_si128(same))));
}

// Four lanes from k.
[[gnu::target("avx")]] void Polar4(const double* x, const double* magn, float* re, float* im,
                                   int k) {
    const __m256d v = _mm256_loadu_pd(x + k);
    const __m256d m = _mm256_loadu_pd(magn + k);
    __m256d sinv, cosv;
    SinCosLanes(v, &sinv, &cosv);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d pc = _mm256_mul_pd(m, cosv);
    const __m256d ps = _mm256_mul_pd(m, sinv);
    // The error of a sine or cosine is multiplied by the magnitude, so the bound grows with |m|;
    // clearing the sign bit gives the absolute value.
    const __m256d bound = _mm256_mul_pd(_mm256_andnot_pd(sign, m), _mm256_set1_pd(kLaneTrigError));
    const __m256d inrange = LaneTrigRange(v);
    const __m256d good =
        _mm256_and_pd(inrange, _mm256_and_pd(Settled(pc, bound), Settled(ps, bound)));
    _mm_storeu_ps(re + k, _mm256_cvtpd_ps(pc));
    _mm_storeu_ps(im + k, _mm256_cvtpd_ps(ps));
    // All four lanes were stored, settled or not, and the doubtful ones are now overwritten from
    // libm. A mask of 0xB, for example, recomputes lane 2 alone.
    const int mask = _mm256_movemask_pd(good);
    if (mask != 0xF) {
        for (int l = 0; l < 4; ++l)
            if (!(mask & (1 << l))) PolarScalar(x, magn, re, im, k + l);
    }
}
#endif

// float(osamp x WrapPhase(phase - last - k expct) / 2 pi) for bins k .. k + n - 1.
void DeviationScalar(const float* phase, const float* last, int k, double expct, float osamp,
                     float* dev, int c) {
    // The result is a deviation from the bin centre, in bins. With N = 1024 and hop 160, expct is
    // 0.9817 and osamp 7. If bin 10's phase moved by 4.034, then 4.034 - 9.817 = -5.783 wraps to
    // 0.5, and 7 x 0.5 / 2 pi gives 0.557 bins.
    const double d =
        WrapPhase(static_cast<double>(phase[c]) - last[c] - static_cast<double>(k + c) * expct);
    dev[c] = static_cast<float>(osamp * d / kTwoPi);
}

#if defined(__x86_64__)
// DeviationScalar four bins at a time, with the same operations.
[[gnu::target("avx")]] void Deviation4(const float* phase, const float* last, int k, double expct,
                                       float osamp, float* dev, int c) {
    const __m256d index = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(k + c)),
                                        _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    // Widened to double before subtracting, as in the scalar version, so that both give the same
    // bits.
    __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(phase + c)),
                              _mm256_cvtps_pd(_mm_loadu_ps(last + c)));
    d = _mm256_sub_pd(d, _mm256_mul_pd(index, _mm256_set1_pd(expct)));
    // WrapPhase: q = trunc(d / pi), odd q moved one further from zero.
    const __m256d t = _mm256_div_pd(d, _mm256_set1_pd(kPi));
    __m256d q = _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d half = _mm256_mul_pd(q, _mm256_set1_pd(0.5));
    // Parity is tested in floating point: half of an odd q has a fraction, so truncating changes
    // it (3 gives 1.5 against 1), while half of an even q is unchanged.
    const __m256d odd = _mm256_cmp_pd(_mm256_round_pd(half, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                      half, _CMP_NEQ_OQ);
    const __m256d away = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_set1_pd(-1.0),
                                          _mm256_cmp_pd(q, _mm256_setzero_pd(), _CMP_LT_OQ));
    // The mask lets the step through for odd q alone: -1 becomes -2, 3 becomes 4, and 2 stays.
    q = _mm256_add_pd(q, _mm256_and_pd(odd, away));
    const __m256d wrapped = _mm256_sub_pd(d, _mm256_mul_pd(_mm256_set1_pd(kPi), q));
    // Multiplies before dividing, in DeviationScalar's order; another order could round
    // differently.
    const __m256d v = _mm256_div_pd(
        _mm256_mul_pd(_mm256_set1_pd(static_cast<double>(osamp)), wrapped), _mm256_set1_pd(kTwoPi));
    _mm_storeu_ps(dev + c, _mm256_cvtpd_ps(v));
    // Quotients a long would not hold (or NaN) take the scalar path.
    const __m256d sane =
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), t), _mm256_set1_pd(1e15), _CMP_LT_OQ);
    const int mask = _mm256_movemask_pd(sane);
    if (mask != 0xF) {
        for (int l = 0; l < 4; ++l)
            if (!(mask & (1 << l))) DeviationScalar(phase, last, k, expct, osamp, dev, c + l);
    }
}
#endif

void Deviations(const float* phase, const float* last, int k, double expct, float osamp, float* dev,
                int n, bool lanes) {
    int c = 0;
#if defined(__x86_64__)
    if (lanes)
        for (; c + 4 <= n; c += 4) Deviation4(phase, last, k, expct, osamp, dev, c);
#endif
    // Takes the bins left over after the groups of four, or all of them without lanes. N / 2 + 1
    // bins in chunks of 16 leave a last chunk of one bin, which is handled here.
    for (; c < n; ++c) DeviationScalar(phase, last, k, expct, osamp, dev, c);
}

// atan2f of the libm in use here (the fdlibm algorithm in single precision), eight lanes at a
// time for finite, nonzero arguments with x != 1 and |y / x| < 2^24; every other lane, and every
// lane where AVX2 is missing, calls libm.
#if defined(__x86_64__)
[[gnu::target("avx2")]] inline __m256 MulAdd(__m256 a, __m256 b, float c) {
    // Multiply and add stay separate and round twice, as the scalar algorithm does. A fused
    // instruction would round once and could change the last bit.
    return _mm256_add_ps(_mm256_set1_ps(c), _mm256_mul_ps(a, b));
}

// s1 + s2 of the atanf kernel, both Horner sums in its order.
[[gnu::target("avx2")]] inline __m256 AtanPoly(__m256 x) {
    static constexpr float kT[] = {3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f,
                                   -1.1111110449e-01f, 9.0908870101e-02f,  -7.6918758452e-02f,
                                   6.6610731184e-02f,  -5.8335702866e-02f, 4.9768779427e-02f,
                                   -3.6531571299e-02f, 1.6285819933e-02f};
    // The eleven coefficients are split into two sums in w, the fourth power of x, which are
    // joined at the end with z and w as factors.
    const __m256 z = _mm256_mul_ps(x, x);
    const __m256 w = _mm256_mul_ps(z, z);
    // aT[0] + w (aT[2] + w (... + w aT[10])), then aT[1] + w (aT[3] + ... + w aT[9]).
    __m256 even = _mm256_set1_ps(kT[10]);
    for (int i = 8; i >= 0; i -= 2) even = MulAdd(w, even, kT[i]);
    __m256 odd = _mm256_set1_ps(kT[9]);
    for (int i = 7; i >= 1; i -= 2) odd = MulAdd(w, odd, kT[i]);
    return _mm256_add_ps(_mm256_mul_ps(z, even), _mm256_mul_ps(w, odd));
}

[[gnu::target("avx2")]] inline __m256 Below(__m256 t, float v) {
    return _mm256_cmp_ps(t, _mm256_set1_ps(v), _CMP_LT_OQ);
}

[[gnu::target("avx2")]] void Atan2Eight(const float* y, const float* x, float* out) {
    const __m256 vy = _mm256_loadu_ps(y), vx = _mm256_loadu_ps(x);
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i iy = _mm256_castps_si256(_mm256_and_ps(vy, abs));
    const __m256i ix = _mm256_castps_si256(_mm256_and_ps(vx, abs));
    // With the sign bit cleared, float bit patterns sort like integers, so anything below this
    // pattern is finite, while infinities and NaN are not.
    const __m256i inf = _mm256_set1_epi32(0x7f800000);
    // Subtracting the patterns and dropping the 23 mantissa bits gives roughly log2 |y / x|: for y
    // = 8 and x = 2 it is 2.
    const __m256i k = _mm256_srai_epi32(_mm256_sub_epi32(iy, ix), 23);
    // Lanes for the common path: 0 < |x|, |y| < inf, x != 1, |k| <= 60.
    __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(inf, iy), _mm256_cmpgt_epi32(inf, ix));
    ok = _mm256_andnot_si256(_mm256_cmpeq_epi32(iy, _mm256_setzero_si256()), ok);
    ok = _mm256_andnot_si256(_mm256_cmpeq_epi32(ix, _mm256_setzero_si256()), ok);
    ok = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(_mm256_castps_si256(vx), _mm256_set1_epi32(0x3f800000)), ok);
    ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(60)), ok);
    ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(-60), k), ok);

    const __m256 t = _mm256_and_ps(_mm256_div_ps(vy, vx), abs);  // |y / x|
    const __m256 one = _mm256_set1_ps(1.0f);
    // The reductions of the five ranges of t.
    const __m256 r0 = _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), t), one),
                                    _mm256_add_ps(_mm256_set1_ps(2.0f), t));
    const __m256 r1 = _mm256_div_ps(_mm256_sub_ps(t, one), _mm256_add_ps(t, one));
    const __m256 r2 = _mm256_div_ps(_mm256_sub_ps(t, _mm256_set1_ps(1.5f)),
                                    _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(1.5f), t)));
    const __m256 r3 = _mm256_div_ps(_mm256_set1_ps(-1.0f), t);
    const __m256 small = Below(t, 0.4375f);
    // The blends run from the widest range to the narrowest, and the last test that holds wins, so
    // their order must stay. For t = 1 the tests at 2.4375 and 1.1875 hold and the others do not,
    // which picks r1 = 0.
    __m256 r = _mm256_blendv_ps(r3, r2, Below(t, 2.4375f));
    r = _mm256_blendv_ps(r, r1, Below(t, 1.1875f));
    r = _mm256_blendv_ps(r, r0, Below(t, 0.6875f));
    r = _mm256_blendv_ps(r, t, small);
    // hi is the arctangent of the range's reference point (infinity, 1.5, 1 or 0.5) as a float,
    // and lo the part that rounding lost. The thresholds must match those used for r: t = 1 picks
    // 0.7854, and with r = 0 the result is pi / 4.
    __m256 hi = _mm256_set1_ps(1.5707962513e+00f), lo = _mm256_set1_ps(7.5497894159e-08f);
    hi = _mm256_blendv_ps(hi, _mm256_set1_ps(9.8279368877e-01f), Below(t, 2.4375f));
    lo = _mm256_blendv_ps(lo, _mm256_set1_ps(3.4473217170e-08f), Below(t, 2.4375f));
    hi = _mm256_blendv_ps(hi, _mm256_set1_ps(7.8539812565e-01f), Below(t, 1.1875f));
    lo = _mm256_blendv_ps(lo, _mm256_set1_ps(3.7748947079e-08f), Below(t, 1.1875f));
    hi = _mm256_blendv_ps(hi, _mm256_set1_ps(4.6364760399e-01f), Below(t, 0.6875f));
    lo = _mm256_blendv_ps(lo, _mm256_set1_ps(5.0121582440e-09f), Below(t, 0.6875f));
    const __m256 sum = AtanPoly(r);
    // Below 0.4375 the argument was not reduced, so no reference angle is added.
    const __m256 direct = _mm256_sub_ps(r, _mm256_mul_ps(r, sum));
    // The small terms are combined before hi comes in; adding lo straight to hi would round it
    // away.
    const __m256 shifted =
        _mm256_sub_ps(hi, _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(r, sum), lo), r));
    const __m256 z = _mm256_blendv_ps(shifted, direct, small);
    // From |y / x| = 2^24 on, libm returns its rounded pi / 2 (from where exactly varies).
    ok = _mm256_and_si256(ok, _mm256_castps_si256(Below(t, 16777216.0f)));
    // The quadrant from the signs: z, -z, pi - (z - pi_lo), (z - pi_lo) - pi.
    const __m256 pi = _mm256_set1_ps(3.1415927410e+00f);
    const __m256 pilo = _mm256_set1_ps(-8.7422776573e-08f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // The arithmetic shift spreads the sign bit over the whole lane, which makes a blend mask for
    // negative x.
    const __m256 xneg = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(vx), 31));
    const __m256 left = _mm256_sub_ps(z, pilo);
    // The lanes hold the angle of |y / x|, and the signs place it: y = 1, x = -1 gives pi - pi / 4
    // = 2.356, and y = -1, x = -1 gives -2.356.
    const __m256 neg = _mm256_blendv_ps(_mm256_xor_ps(z, sign), _mm256_sub_ps(left, pi), xneg);
    const __m256 pos = _mm256_blendv_ps(z, _mm256_sub_ps(pi, left), xneg);
    const __m256 yneg = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(vy), 31));
    _mm256_storeu_ps(out, _mm256_blendv_ps(pos, neg, yneg));
    // Failed lanes read y and x again after the store, so out must not overlap them. This is a
    // regular path: ProcessHop gives bin 0 an imaginary part of 0, which the common path excludes.
    const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(ok));
    if (mask != 0xFF) {
        for (int l = 0; l < 8; ++l)
            if (!(mask & (1 << l))) out[l] = std::atan2(y[l], x[l]);
    }
}
#endif

// out[c] = atan2(y[c], x[c]) for c < n.
void Atan2(const float* y, const float* x, float* out, int n, bool lanes) {
    int c = 0;
#if defined(__x86_64__)
    if (lanes)
        for (; c + 8 <= n; c += 8) Atan2Eight(y + c, x + c, out + c);
#endif
    for (; c < n; ++c) out[c] = std::atan2(y[c], x[c]);
}

// re[k], im[k] for k < n as PolarScalar gives them.
void Polar(const double* x, const double* magn, float* re, float* im, int n, bool lanes) {
    int k = 0;
#if defined(__x86_64__)
    if (lanes)
        for (; k + 4 <= n; k += 4) Polar4(x, magn, re, im, k);
#endif
    for (; k < n; ++k) PolarScalar(x, magn, re, im, k);
}

// Takes samples already on the 16-bit scale and limits them symmetrically, so -32768 is never
// returned. The fraction is cut toward zero: -12.9 becomes -12.
int16_t ToS16(float v) {
    if (v > 32767.0f) return 32767;
    if (v < -32767.0f) return -32767;
    // NaN fails both comparisons above and has to be caught before the cast, where it would be
    // undefined.
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(v);
}

// One hop: H samples from in, H samples to out (in may equal out).
void ProcessHop(voicechanger_memory* vc, const int16_t* in, int16_t* out) {
    // At 16000 Hz with a hop of 160, N is 1024, H 160, O 864, half 512 and K 513.
    const int N = vc->framelen;
    const int H = vc->hop;
    const int O = vc->overlap;
    const int half = vc->half;
    const int K = half + 1;
    const float* window = vc->window.get();

    // 1. Slide the frame.
    std::memcpy(vc->frame, vc->prevframe + H, static_cast<size_t>(O) * sizeof(float));
    // The input is read completely here, before anything is written to out, which is what lets in
    // and out be the same buffer.
    for (int i = 0; i < H; ++i) vc->frame[O + i] = static_cast<float>(in[i]);
    // The unwindowed frame is kept, because the next hop slides it and applies the window afresh.
    std::memcpy(vc->prevframe, vc->frame, static_cast<size_t>(N) * sizeof(float));

    // 2. Window and transform.
    for (int i = 0; i < N; ++i) vc->work[i] = vc->frame[i] * window[i];
    rfft_forward(vc->fft.get(), vc->work, vc->spec);
    // The spectrum is packed into N floats: bin 0 at index 0, bin k at 2k - 1 and 2k, and bin N /
    // 2 at N - 1. The first and last bins are real and have no imaginary slot.
    const float* spec = vc->spec;

    // 3. Magnitudes and their logarithms.
    vc->mag[0] = std::fabs(spec[0]);
    vc->mag[half] = std::fabs(spec[N - 1]);
    for (int k = 1; k < half; ++k) {
        const float re = spec[2 * k - 1], im = spec[2 * k];
        vc->mag[k] = std::sqrt(re * re + im * im);
    }
    // The offset keeps the logarithm finite on silence, where a magnitude of 0 gives about -6.9.
    for (int k = 0; k <= half; ++k) vc->logmag[k] = std::log(vc->mag[k] + 0.001f);

    // 4. Envelope by cepstral smoothing.
    dct(&vc->dctctx, vc->cep, vc->logmag);
    // Going back from ncep coefficients alone, 40 for 513 bins at 16000 Hz, drops the fine
    // harmonic ripple and leaves the broad shape of the spectrum.
    idct(&vc->dctctx, vc->logenv, vc->cep);
    for (int k = 0; k <= half; ++k) vc->env[k] = std::exp(vc->logenv[k]);

    // 5. The envelope stretched by the timbre factor.
    const bool stretch = vc->timbre != 1.0f;
    if (stretch) {
        // Above 1, only as many bins are read as still fit after stretching: 513 / 1.2 gives 427,
        // and 427 x 1.2 is 512.4. Below 1, all K bins are read.
        const int L = vc->timbre < 1.0f
                          ? K
                          : static_cast<int>(std::floor(static_cast<float>(K) / vc->timbre));
        // Filled first with the plain envelope, so that bins the resampler does not write hold a
        // usable value when the envelope shrinks.
        std::memcpy(vc->envt, vc->env, static_cast<size_t>(K) * sizeof(float));
        int written = 0;
        ai_mono_pcm_resample(vc->envt, &written, vc->env, L, vc->resampler.get(),
                             1.0f / vc->timbre);
    }

    // 6. Excitation.
    float* exc = vc->exc;
    // Dividing by the envelope flattens the spectrum, so that moving bins later does not move the
    // timbre with them. The small addend keeps the divisor above zero if the envelope underflows.
    exc[0] = spec[0] / (vc->env[0] + 1e-6f);
    exc[1] = 0.0f;
    for (int k = 1; k < half; ++k) {
        const float scale = 1.0f / (vc->env[k] + 1e-6f);
        exc[2 * k] = spec[2 * k - 1] * scale;
        exc[2 * k + 1] = spec[2 * k] * scale;
    }
    exc[2 * half] = spec[N - 1] / (vc->env[half] + 1e-6f);
    exc[2 * half + 1] = 0.0f;

    // 7. Analysis: true frequency of every bin from its phase advance.
    const bool lanes = EffectLanes();
    const double expct = vc->expct;
    const float osamp = static_cast<float>(vc->osamp);
    const float freqperbin = vc->freqperbin;
    // Sixteen bins at a time: their phases (libm), then the deviations four at a time.
    constexpr int kChunk = 16;
    for (int k0 = 0; k0 <= half; k0 += kChunk) {
        const int count = std::min(kChunk, half + 1 - k0);
        float phase[kChunk], deviation[kChunk], re[kChunk], im[kChunk];
        for (int c = 0; c < count; ++c) {
            re[c] = exc[2 * (k0 + c)];
            im[c] = exc[2 * (k0 + c) + 1];
        }
        // The excitation's phases equal the spectrum's, since each bin was divided by a positive
        // real number.
        Atan2(im, re, phase, count, lanes);
        Deviations(phase, vc->lastphase + k0, k0, expct, osamp, deviation, count, lanes);
        for (int c = 0; c < count; ++c) {
            const int k = k0 + c;
            const float re = exc[2 * k], im = exc[2 * k + 1];
            // Stored only after Deviations has read the previous hop's phases for this chunk.
            vc->lastphase[k] = phase[c];
            vc->anamagn[k] = 2.0f * std::sqrt(re * re + im * im);
            // Bin 10 with a deviation of 0.557 at 15.625 Hz per bin has a true frequency of 10.557
            // x 15.625, about 165 Hz.
            vc->anafreq[k] = (static_cast<float>(k) + deviation[c]) * freqperbin;
        }
    }

    // 8. Pitch shift: bin k moves to trunc(k * pitch); a later bin overwrites an earlier one.
    std::memset(vc->synmagn, 0, static_cast<size_t>(K) * sizeof(float));
    // Target bins that no source reaches must be silent, not left from the last hop: a pitch of
    // 1.8 sends bins 1, 2 and 3 to 1, 3 and 5, leaving 2 and 4 empty. A pitch of 0.75 sends both 4
    // and 5 to bin 3, and 5 stays.
    std::memset(vc->synfreq, 0, static_cast<size_t>(K) * sizeof(float));
    const float pitch = vc->pitch;
    for (int k = 0; k <= half; ++k) {
        const float target = static_cast<float>(k) * pitch;
        // Tested before the cast, so j cannot exceed half and stays within the arrays.
        if (!(target < static_cast<float>(half + 1))) break;  // pitch > 0: later bins go higher
        const int j = static_cast<int>(target);
        vc->synmagn[j] = vc->anamagn[k];
        vc->synfreq[j] = vc->anafreq[k] * pitch;
    }

    // 9, 10. Synthesis phases, then the envelope. The running phase is kept modulo 2 pi: the same
    // cosines, without the precision a float loses as the sum grows hop after hop.
    const float* envelope = stretch ? vc->envt : vc->env;
    // The inverse of the osamp / 2 pi factor in DeviationScalar.
    const double fix = kTwoPi / vc->osamp;
    // Sixteen bins at a time: their phases and magnitudes, then the cosines and sines.
    double sums[kChunk], magns[kChunk];
    float re[kChunk], im[kChunk];
    for (int k0 = 0; k0 <= half; k0 += kChunk) {
        const int count = std::min(kChunk, half + 1 - k0);
        for (int c = 0; c < count; ++c) {
            const int k = k0 + c;
            // Undoes the analysis: frequency becomes a deviation in bins, then a phase step. At
            // pitch 1, 0.557 bins x 2 pi / 7 gives back the 0.5 radians, and k x expct adds the
            // advance of the bin centre.
            double t = (vc->synfreq[k] - static_cast<float>(k) * freqperbin) / freqperbin;
            t = t * fix;
            const double sum = WrapTwoPi(vc->sumphase[k] + k * expct + t);
            // The stored phase is rounded to float for the next hop, while this hop's sine and
            // cosine use the double.
            vc->sumphase[k] = static_cast<float>(sum);
            sums[c] = sum;
            magns[c] = vc->synmagn[k];
        }
        Polar(sums, magns, re, im, count, lanes);
        for (int c = 0; c < count; ++c) {
            const int k = k0 + c;
            vc->synspec[2 * k] = re[c] * envelope[k];
            vc->synspec[2 * k + 1] = im[c] * envelope[k];
        }
    }

    // 11. Pack, inverse transform, window and scale.
    float* packed = vc->spec;
    // The input spectrum is no longer needed once the excitation exists, so its array is reused.
    // The imaginary parts of the first and last bins are dropped, as the packed form has no place
    // for them.
    packed[0] = vc->synspec[0];
    for (int k = 1; k < half; ++k) {
        packed[2 * k - 1] = vc->synspec[2 * k];
        packed[2 * k] = vc->synspec[2 * k + 1];
    }
    packed[N - 1] = vc->synspec[2 * half];
    rfft_inverse(vc->fft.get(), packed, vc->work);
    // Dividing by osamp offsets the number of frames that overlap at each sample, 7 for N = 1024
    // and hop 160. The window is applied here a second time, which fades the frame edges before
    // they are added.
    const float gain = 1.5f / (osamp * static_cast<float>(N));
    for (int i = 0; i < N; ++i) vc->work[i] = window[i] * (gain * vc->work[i]);

    // 12. Overlap-add.
    for (int i = 0; i < O; ++i) vc->accum[i] = vc->accum[H + i] + vc->work[i];
    // The newest H samples have no earlier frame to add to. Output is taken from the front of the
    // buffer, where no later frame will add anything, so it lags the input by O samples: 864
    // samples, or 54 ms, at 16000 Hz with hop 160.
    std::memcpy(vc->accum + O, vc->work + O, static_cast<size_t>(H) * sizeof(float));

    // 13. Out.
    for (int i = 0; i < H; ++i) out[i] = ToS16(vc->accum[i]);
}

}  // namespace voicechanger_detail

int VoiceChangerInit(voicechanger_memory* vc, int samplerate, int hop) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    const voicechanger_detail::RateRow* row = voicechanger_detail::FindRate(samplerate);
    if (!row) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::Wrong audio samplerate.\n");
        return -2;
    }
    const int N = row->framelen;
    // A hop equal to N is allowed and means no overlap; a larger one would make the overlap
    // negative.
    if (hop < 1 || hop > N) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer hop %d out of 1 to %d.\n",
                hop, N);
        return -2;
    }
    // Everything is made before the record changes, so a failure leaves it as it was.
    RfftPtr fft(rfft_create(N));
    PcmResamplePtr resampler(ai_mono_pcm_resample_create());
    auto window = std::make_unique<float[]>(static_cast<size_t>(N));
    dct_context dctctx;
    if (!fft || !resampler || !window || dctCreate(&dctctx, N / 2 + 1, row->ncep) != 0) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer init: no memory.\n");
        return -3;
    }
    power_complementary_window(window.get(), N);

    vc->framelen = N;
    vc->hop = hop;
    vc->overlap = N - hop;
    vc->fftsize = N;
    vc->half = N / 2;
    vc->samplerate = samplerate;
    // Rounded up to a whole number: 1024 / 160 is 6.4 and gives 7.
    vc->osamp = (N + hop - 1) / hop;
    vc->ncep = row->ncep;
    // The phase a sinusoid at the centre of bin 1 gains in one hop; bin k gains k times as much.
    vc->expct = static_cast<float>(voicechanger_detail::kTwoPi * hop / N);
    vc->freqperbin = static_cast<float>(samplerate) / static_cast<float>(N);
    // Initialising again also resets both factors, so the setters have to be called after it.
    vc->timbre = 1.0f;
    vc->pitch = 1.0f;
    vc->fft = std::move(fft);
    vc->resampler = std::move(resampler);
    vc->window = std::move(window);
    vc->dctctx = std::move(dctctx);
    // Cleared only if a hop has run since the last clearing. On a fresh zero-filled record this
    // avoids writing to arrays that are still zero.
    if (vc->used) {
        for (float* array :
             {vc->frame, vc->work, vc->prevframe, vc->accum, vc->spec, vc->mag, vc->logmag, vc->cep,
              vc->logenv, vc->env, vc->envt, vc->exc, vc->synspec, vc->lastphase, vc->sumphase,
              vc->anamagn, vc->anafreq, vc->synmagn, vc->synfreq})
            std::memset(array, 0, sizeof(float) * kVoiceChangerArray);
        vc->used = 0;
    }
    return 0;
}

int VoiceChangerSetTimbre(voicechanger_memory* vc, float timbre) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    // The reciprocal is checked because ProcessHop resamples by it: 1e-39 is positive and finite,
    // but its reciprocal overflows a float.
    if (!std::isfinite(timbre) || !(timbre > 0.0f) || !std::isfinite(1.0f / timbre)) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer timbre refused: %f\n",
                static_cast<double>(timbre));
        return -2;
    }
    vc->timbre = timbre;
    AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer set timbre: %0.2f\n",
            static_cast<double>(timbre));
    return 0;
}

int VoiceChangerSetPitch(voicechanger_memory* vc, float pitch) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    if (!std::isfinite(pitch) || !(pitch > 0.0f)) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer pitch refused: %f\n",
                static_cast<double>(pitch));
        return -2;
    }
    // A frequency ratio, 2.0 being an octave up, used from the next hop on. There is no upper
    // limit: ProcessHop drops the bins that would land above N / 2.
    vc->pitch = pitch;
    return 0;
}

int VoiceChangerProcess(voicechanger_memory* vc, const int16_t* in, int16_t* out, int n) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    // An empty block succeeds even with null buffers, since this comes before their check.
    if (n < 1) return 0;
    if (!in || !out) {
        AEM_LOG(voicechanger_detail::kSource,
                "[audio]::voice changer process: null buffer in=%p out=%p\n",
                static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    // The transform serves as the mark of a finished VoiceChangerInit. This must come before the
    // modulo below, because the hop of a zero-filled record is 0 and would divide by zero.
    if (!vc->fft) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer is not initialised.\n");
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
        return -3;
    }
    if (n % vc->hop != 0) {
        AEM_LOG(voicechanger_detail::kSource, "[audio]::input sample must be 10ms or 20ms.%d\n", n);
        // The voice passes through unchanged when a block is refused; memmove allows buffers that
        // partly overlap.
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int16_t));
        return -2;
    }
    vc->used = 1;
    // A block may hold several hops: 320 samples with a hop of 160 run as two, at offsets 0 and
    // 160.
    for (int o = 0; o < n; o += vc->hop) voicechanger_detail::ProcessHop(vc, in + o, out + o);
    return 0;
}

int VoiceChangerDeInit(voicechanger_memory* vc) {
    if (voicechanger_detail::NullRecord(vc)) return -1;
    vc->window.reset();
    // Without the transform, VoiceChangerProcess passes its input through and returns -3 until
    // VoiceChangerInit is called again. The record itself is not freed here.
    vc->fft.reset();
    vc->resampler.reset();
    dctDestroy(&vc->dctctx);
    AEM_LOG(voicechanger_detail::kSource, "[audio]::voice changer destory.\n");
    return 0;
}

size_t VoiceChangerFootprint(const voicechanger_memory* vc) {
    if (!vc) return 0;
    size_t bytes = sizeof(voicechanger_memory);
    // framelen keeps its value after VoiceChangerDeInit, so the pointer decides whether the window
    // counts.
    if (vc->window) bytes += static_cast<size_t>(vc->framelen) * sizeof(float);
    if (vc->resampler) bytes += sizeof(ai_mono_pcm_resample_memory);
    bytes += dctBytes(&vc->dctctx);
    if (vc->fft) {
        bytes += sizeof(rfft_context) + rfft_bytes(vc->fft.get());
    }
    return bytes;
}

}  // namespace zanfo_aem
