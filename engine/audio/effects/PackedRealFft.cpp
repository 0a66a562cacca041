/*
 * Turns N real samples into packed bins and back by one of two routes, fixed when rfft_create
 * runs; a null kissfft pointer marks a context that uses the radix-4 tables built here. On that
 * route the signal is treated as N/2 complex points: forward runs the complex transform and then
 * splits the result into bins, while the inverse merges the bins first and transforms last. Both
 * directions write the same scratch in the context, so calls on one context must not overlap. The
 * window function at the end shares no state with the transforms.
 */
#include "engine/audio/effects/PackedRealFft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"

namespace zanfo_aem {

namespace packed_fft_detail {

constexpr const char* kSource = "packed_fft";

bool RadixFourSize(int n) {
    return n >= 8 && (n & (n - 1)) == 0;
}

// cos and sin of a phase, rounded to float, in the order of a complex pair.
void Cexp(double phase, std::vector<float>& out) {
    out.push_back(static_cast<float>(std::cos(phase)));
    out.push_back(static_cast<float>(std::sin(phase)));
}

// W^i of the half-size transform of M points, as kissfft forms it.
void PushTwiddle(int i, int m, bool inverse, std::vector<float>& out) {
    const double phase = static_cast<double>(i) * ((1.0 / m) * -6.283185307179586);
    Cexp(inverse ? -phase : phase, out);
}

// order[position] for the leaves of a decimation in time with radix 4 (and 2 last).
void FillOrder(int32_t* order, int position, int input, int stride, int length, int leaf) {
    // Deals the input out by index modulo 4 at each level and fills the four parts one after the
    // other, so each sub-transform lies contiguous and the later stages can work in place. For m =
    // 8 with leaf 2 the order is 0 4 1 5 2 6 3 7.
    const int radix = length == leaf ? leaf : 4;
    const int sub = length / radix;
    for (int q = 0; q < radix; ++q) {
        if (sub == 1)
            order[position + q] = input + q * stride;
        else
            FillOrder(order, position + q * sub, input + q * stride, stride * radix, sub, leaf);
    }
}

// Expects a fresh context: twiddles and unpack grow by push_back, and the transforms find the
// inverse tables by offset, so the forward half must come first.
void BuildTables(rfft_context* fft) {
    const int m = fft->size / 2;
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    // Each later stage multiplies the length by 4, so an odd power of two needs a leaf of 2 to end
    // at m: m = 512 (bits = 9) goes 2, 8, 32, 128, 512, while m = 256 goes 4, 16, 64, 256.
    fft->leaf = bits % 2 ? 2 : 4;
    for (const bool inverse : {false, true}) {
        for (int sub = fft->leaf; sub < m; sub *= 4) {
            // W^(j k stride) of m points equals W^(j k) of 4 * sub points. For m = 64 and sub = 4
            // the stride is 4, and the stage adds 12 complex values, the 6 * sub floats that
            // Complex steps over.
            const int stride = m / (4 * sub);
            for (int j = 1; j <= 3; ++j)
                for (int k = 0; k < sub; ++k)
                    PushTwiddle(j * k * stride, m, inverse, fft->twiddles);
        }
    }
    for (const bool inverse : {false, true}) {
        constexpr double kPi = 3.141592653589793;
        // Entry i belongs to bin i + 1, since bin 0 needs no twiddle; the split loops therefore
        // index with k - 1. The added 0.5 is a quarter turn that folds the split's factor -i
        // (forward) or +i (inverse) into the table.
        for (int i = 0; i < m / 2; ++i)
            Cexp((static_cast<double>(i + 1) * (1.0 / m) + 0.5) * (inverse ? kPi : -kPi),
                 fft->unpack);
    }
    fft->order.assign(static_cast<size_t>(m), 0);
    FillOrder(fft->order.data(), 0, 0, 1, m, fft->leaf);
    fft->half.assign(static_cast<size_t>(fft->size), 0.0f);
}

struct Cpx {
    float r, i;
};

inline Cpx Load(const float* p) {
    return {p[0], p[1]};
}
inline void Store(float* p, Cpx v) {
    p[0] = v.r;
    p[1] = v.i;
}
inline Cpx Mul(Cpx a, Cpx b) {
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

// One radix-4 butterfly on the quarters a, b, c, d (b, c, d already turned by their twiddles).
inline void Butterfly4(Cpx& a, Cpx& b, Cpx& c, Cpx& d, bool inverse) {
    const Cpx s5 = {a.r - c.r, a.i - c.i};
    const Cpx sum = {a.r + c.r, a.i + c.i};
    const Cpx s3 = {b.r + d.r, b.i + d.i};
    const Cpx s4 = {b.r - d.r, b.i - d.i};
    a = {sum.r + s3.r, sum.i + s3.i};
    c = {sum.r - s3.r, sum.i - s3.i};
    // s4 is turned by a quarter: times -i maps (r, i) to (i, -r), times +i maps it to (-i, r).
    // Swapping the two branches would swap the results b and d.
    if (inverse) {
        b = {s5.r - s4.i, s5.i + s4.r};
        d = {s5.r + s4.i, s5.i - s4.r};
    } else {
        b = {s5.r + s4.i, s5.i - s4.r};
        d = {s5.r - s4.i, s5.i + s4.r};
    }
}

// A stage of butterflies over groups of 4 sub points with twiddles tw (W^k, W^2k, W^3k).
void StageScalar(float* data, int m, int sub, const float* tw, bool inverse) {
    // Each group joins four finished transforms of sub points into one of 4 * sub. A butterfly
    // writes back to the four slots it read, so no second buffer is needed.
    for (int g = 0; g < m; g += 4 * sub) {
        float* o = data + 2 * g;
        for (int k = 0; k < sub; ++k) {
            Cpx a = Load(o + 2 * k);
            Cpx b = Mul(Load(o + 2 * (k + sub)), Load(tw + 2 * k));
            Cpx c = Mul(Load(o + 2 * (k + 2 * sub)), Load(tw + 2 * (sub + k)));
            Cpx d = Mul(Load(o + 2 * (k + 3 * sub)), Load(tw + 2 * (2 * sub + k)));
            Butterfly4(a, b, c, d, inverse);
            Store(o + 2 * k, a);
            Store(o + 2 * (k + sub), b);
            Store(o + 2 * (k + 2 * sub), c);
            Store(o + 2 * (k + 3 * sub), d);
        }
    }
}

#if defined(__x86_64__)
// 0xB1 swaps the parts of x, and addsub subtracts in the real lanes and adds in the imaginary
// ones: x.r w.r - x.i w.i and x.i w.r + x.r w.i, as in Mul. The target attribute compiles this for
// AVX whatever the build flags, so callers must test the lanes flag first.
[[gnu::target("avx")]] inline __m256 MulAvx(__m256 x, __m256 w) {
    return _mm256_addsub_ps(_mm256_mul_ps(x, _mm256_moveldup_ps(w)),
                            _mm256_mul_ps(_mm256_permute_ps(x, 0xB1), _mm256_movehdup_ps(w)));
}

// StageScalar four points at a time (sub a multiple of 4), with the same arithmetic.
[[gnu::target("avx")]] void StageAvx(float* data, int m, int sub, const float* tw, bool inverse) {
    // Times -i (forward) or +i (inverse): swap the parts, then flip the sign of one of them.
    const __m256 flip = inverse ? _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN,
                                                                       0, INT32_MIN, 0, INT32_MIN))
                                : _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0,
                                                                       INT32_MIN, 0, INT32_MIN, 0));
    const int q = 2 * sub;  // floats per quarter
    for (int g = 0; g < m; g += 4 * sub) {
        float* o = data + 2 * g;
        // Eight floats are four complex values. With sub = 2, q would be 4 and the loads would run
        // into the next quarter, hence the sub % 4 test in Complex.
        for (int e = 0; e < q; e += 8) {
            const __m256 a = _mm256_loadu_ps(o + e);
            const __m256 b = MulAvx(_mm256_loadu_ps(o + q + e), _mm256_loadu_ps(tw + e));
            const __m256 c = MulAvx(_mm256_loadu_ps(o + 2 * q + e), _mm256_loadu_ps(tw + q + e));
            const __m256 d =
                MulAvx(_mm256_loadu_ps(o + 3 * q + e), _mm256_loadu_ps(tw + 2 * q + e));
            const __m256 s5 = _mm256_sub_ps(a, c);
            const __m256 sum = _mm256_add_ps(a, c);
            const __m256 s3 = _mm256_add_ps(b, d);
            const __m256 turned = _mm256_xor_ps(_mm256_permute_ps(_mm256_sub_ps(b, d), 0xB1), flip);
            _mm256_storeu_ps(o + e, _mm256_add_ps(sum, s3));
            _mm256_storeu_ps(o + 2 * q + e, _mm256_sub_ps(sum, s3));
            _mm256_storeu_ps(o + q + e, _mm256_add_ps(s5, turned));
            _mm256_storeu_ps(o + 3 * q + e, _mm256_sub_ps(s5, turned));
        }
    }
}

// Complex values 3, 2, 1, 0 of v.
[[gnu::target("avx")]] inline __m256 Reverse(__m256 v) {
    const __m256 halves = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_shuffle_ps(halves, halves, 0x4E);
}

// The sign bit of every imaginary part.
[[gnu::target("avx")]] inline __m256 ImagSign() {
    return _mm256_castsi256_ps(
        _mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
}

// Radix-4 leaves four groups at a time (lanes are groups), then a transpose so that each group's
// four results are stored side by side, as the scalar leaves store them.
[[gnu::target("avx")]] void LeavesAvx(const float* in, const int32_t* order, float* out, int m,
                                      bool inverse) {
    const __m256 flip = inverse ? _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN,
                                                                       0, INT32_MIN, 0, INT32_MIN))
                                : ImagSign();
    const int quarter = m / 4;  // the leaves' inputs are this far apart
    // One pass takes 16 leaves. The caller comes here for leaf 4 and m >= 16, where m is a power
    // of 4 and so a multiple of 16; no tail is left over.
    for (int g = 0; g < m; g += 16) {
        __m256 v[4];
        for (int q = 0; q < 4; ++q) {
            // Reading the first order entry of each group is enough, because the other three
            // follow at steps of quarter: for m = 16 the first group is 0 4 8 12.
            const float* p0 = in + 2 * (order[g] + q * quarter);
            const float* p1 = in + 2 * (order[g + 4] + q * quarter);
            const float* p2 = in + 2 * (order[g + 8] + q * quarter);
            const float* p3 = in + 2 * (order[g + 12] + q * quarter);
            const __m128 lo =
                _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p0))),
                             reinterpret_cast<const __m64*>(p1));
            const __m128 hi =
                _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p2))),
                             reinterpret_cast<const __m64*>(p3));
            v[q] = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
        }
        const __m256 s5 = _mm256_sub_ps(v[0], v[2]);
        const __m256 sum = _mm256_add_ps(v[0], v[2]);
        const __m256 s3 = _mm256_add_ps(v[1], v[3]);
        const __m256 turned =
            _mm256_xor_ps(_mm256_permute_ps(_mm256_sub_ps(v[1], v[3]), 0xB1), flip);
        // The cast to double groups a real and an imaginary float into one 64-bit unit for the
        // shuffles; no arithmetic is done on it.
        const __m256d a = _mm256_castps_pd(_mm256_add_ps(sum, s3));
        const __m256d b = _mm256_castps_pd(_mm256_add_ps(s5, turned));
        const __m256d c = _mm256_castps_pd(_mm256_sub_ps(sum, s3));
        const __m256d d = _mm256_castps_pd(_mm256_sub_ps(s5, turned));
        const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
        const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
        double* o = reinterpret_cast<double*>(out + 2 * g);
        // t0 holds a0 b0 a2 b2 and t2 holds c0 d0 c2 d2, so 0x20 joins the low halves into group 0
        // and 0x31 the high halves into group 2. t1 and t3 give groups 1 and 3 the same way.
        _mm256_storeu_pd(o, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(o + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(o + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(o + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
}

// The real-split step of the forward transform for bins k .. k + 3 and m - k - 3 .. m - k.
[[gnu::target("avx")]] void SplitForwardAvx(const float* t, const float* w, float* out, int m,
                                            int k, float half) {
    const __m256 fpk = _mm256_loadu_ps(t + 2 * k);
    const __m256 fpnk = _mm256_xor_ps(Reverse(_mm256_loadu_ps(t + 2 * (m - k - 3))), ImagSign());
    const __m256 f1k = _mm256_add_ps(fpk, fpnk);
    const __m256 tw = MulAvx(_mm256_sub_ps(fpk, fpnk), _mm256_loadu_ps(w + 2 * (k - 1)));
    const __m256 scale = _mm256_set1_ps(half);
    _mm256_storeu_ps(out + 2 * k - 1, _mm256_mul_ps(_mm256_add_ps(f1k, tw), scale));
    // Mirror bins: (f1k.r - tw.r, tw.i - f1k.i).
    const __m256 mirror = _mm256_blend_ps(_mm256_sub_ps(f1k, tw), _mm256_sub_ps(tw, f1k), 0xAA);
    // This store must come second. In the last block k + 3 = m / 2, so bin m / 2 is in both
    // stores, and the mirror value has to stand as it does in the scalar loop.
    _mm256_storeu_ps(out + 2 * (m - k - 3) - 1, Reverse(_mm256_mul_ps(mirror, scale)));
}

// The inverse's step from bins k .. k + 3 and their mirrors into the half-size input t.
[[gnu::target("avx")]] void SplitInverseAvx(const float* in, const float* w, float* t, int m,
                                            int k) {
    const __m256 fk = _mm256_loadu_ps(in + 2 * k - 1);
    const __m256 fnkc =
        _mm256_xor_ps(Reverse(_mm256_loadu_ps(in + 2 * (m - k - 3) - 1)), ImagSign());
    const __m256 fek = _mm256_add_ps(fk, fnkc);
    const __m256 fok = MulAvx(_mm256_sub_ps(fk, fnkc), _mm256_loadu_ps(w + 2 * (k - 1)));
    _mm256_storeu_ps(t + 2 * k, _mm256_add_ps(fek, fok));
    const __m256 back = _mm256_xor_ps(_mm256_sub_ps(fek, fok), ImagSign());
    // Stored second for the same reason as in SplitForwardAvx: with m = 8 and k = 1 the two stores
    // cover points 1 .. 4 and 4 .. 7.
    _mm256_storeu_ps(t + 2 * (m - k - 3), Reverse(back));
}
#endif

// The complex transform of N/2 points: in and out interleaved pairs, not overlapping.
void Complex(const rfft_context* fft, const float* in, float* out, bool inverse, bool lanes) {
    const int m = fft->size / 2;
    // Leaves read the input in this permuted order but write in sequence, so an overlapping out
    // would destroy points not yet read.
    const int32_t* order = fft->order.data();
    // Leaves: their twiddles are all 1.
    if (fft->leaf == 2) {
        for (int g = 0; g < m; g += 2) {
            const Cpx a = Load(in + 2 * order[g]), b = Load(in + 2 * order[g + 1]);
            Store(out + 2 * g, {a.r + b.r, a.i + b.i});
            Store(out + 2 * g + 2, {a.r - b.r, a.i - b.i});
        }
    } else {
        int g = 0;
#if defined(__x86_64__)
        if (m >= 16 && lanes) {
            LeavesAvx(in, order, out, m, inverse);
            g = m;
        }
#endif
        for (; g < m; g += 4) {
            Cpx a = Load(in + 2 * order[g]), b = Load(in + 2 * order[g + 1]);
            Cpx c = Load(in + 2 * order[g + 2]), d = Load(in + 2 * order[g + 3]);
            Butterfly4(a, b, c, d, inverse);
            Store(out + 2 * g, a);
            Store(out + 2 * g + 2, b);
            Store(out + 2 * g + 4, c);
            Store(out + 2 * g + 6, d);
        }
    }
    const float* tw = fft->twiddles.data() + (inverse ? fft->twiddles.size() / 2 : 0);
    for (int sub = fft->leaf; sub < m; sub *= 4) {
#if defined(__x86_64__)
        if (sub % 4 == 0 && lanes)
            StageAvx(out, m, sub, tw, inverse);
        else
            StageScalar(out, m, sub, tw, inverse);
#else
        StageScalar(out, m, sub, tw, inverse);
#endif
        tw += 6 * sub;
    }
}

// The real forward transform from the complex one of the even and odd samples, packed and scaled.
void RadixFourForward(rfft_context* fft, const float* in, float* out, float scale) {
    const int m = fft->size / 2;
    float* t = fft->half.data();
    const bool lanes = EffectLanes();
    Complex(fft, in, t, false, lanes);
    const float* w = fft->unpack.data();
    // The samples went in as pairs, so t[0] and t[1] are the sums of the even and the odd ones.
    // For samples 1 .. 8 they are 16 and 20, which gives DC 36 and Nyquist -4.
    out[0] = (t[0] + t[1]) * scale;
    out[fft->size - 1] = (t[0] - t[1]) * scale;
    int k = 1;
#if defined(__x86_64__)
    // k goes 1, 5, 9 and m / 2 is a multiple of 4 here, so the lanes end exactly at m / 2 and
    // leave the scalar loop nothing to do. For m = 4 the scalar loop does k = 1 and 2.
    if (m >= 8 && lanes)
        for (; k + 3 <= m / 2; k += 4) SplitForwardAvx(t, w, out, m, k, 0.5f * scale);
#endif
    for (; k <= m / 2; ++k) {
        // f1k is twice the even samples' bin and tw twice the odd samples' bin after its twiddle,
        // so the factor 0.5 is merged with scale. Bin k is their sum, bin m - k the conjugate of
        // their difference.
        const Cpx fpk = Load(t + 2 * k);
        const Cpx fpnk = {t[2 * (m - k)], -t[2 * (m - k) + 1]};
        const Cpx f1k = {fpk.r + fpnk.r, fpk.i + fpnk.i};
        const Cpx tw = Mul({fpk.r - fpnk.r, fpk.i - fpnk.i}, Load(w + 2 * (k - 1)));
        const float half = 0.5f * scale;
        out[2 * k - 1] = (f1k.r + tw.r) * half;
        out[2 * k] = (f1k.i + tw.i) * half;
        // At k = m / 2 this is bin k again, and these values stand, as in kissfft.
        out[2 * (m - k) - 1] = (f1k.r - tw.r) * half;
        out[2 * (m - k)] = (tw.i - f1k.i) * half;
    }
}

// Undoes RadixFourForward but leaves out the halving, so t comes out doubled; the unnormalised
// transform of N/2 points then brings the total factor to N.
void RadixFourInverse(rfft_context* fft, const float* in, float* out) {
    const int m = fft->size / 2;
    float* t = fft->half.data();
    const float* w = fft->unpack.data() + m;  // the inverse half
    const bool lanes = EffectLanes();
    const float nyquist = in[fft->size - 1];
    // DC is even + odd and Nyquist is even - odd, so sum and difference return each twice: 36 and
    // -4 give 32 and 40.
    t[0] = in[0] + nyquist;
    t[1] = in[0] - nyquist;
    // Bin k of the packing, 0 < k < m.
    auto bin = [in](int k) { return Cpx{in[2 * k - 1], in[2 * k]}; };
    int k = 1;
#if defined(__x86_64__)
    if (m >= 8 && lanes)
        for (; k + 3 <= m / 2; k += 4) SplitInverseAvx(in, w, t, m, k);
#endif
    for (; k <= m / 2; ++k) {
        const Cpx fk = bin(k);
        const Cpx mirror = bin(m - k);
        const Cpx fnkc = {mirror.r, -mirror.i};
        const Cpx fek = {fk.r + fnkc.r, fk.i + fnkc.i};
        const Cpx fok = Mul({fk.r - fnkc.r, fk.i - fnkc.i}, Load(w + 2 * (k - 1)));
        Store(t + 2 * k, {fek.r + fok.r, fek.i + fok.i});
        Store(t + 2 * (m - k), {fek.r - fok.r, -(fek.i - fok.i)});
    }
    // The complex results are already the samples in order, real parts at even and imaginary parts
    // at odd indices.
    Complex(fft, t, out, true, lanes);
}

}  // namespace packed_fft_detail

using packed_fft_detail::kSource;

rfft_context* rfft_create(int n) {
    if (n < 4 || n % 2 != 0) {
        AEM_LOG(kSource, "rfft_create: size %d refused\n", n);
        return nullptr;
    }
    // The unique_ptr owns the context until release, so if one kissfft allocation fails the
    // destructor still frees the other.
    auto fft = std::make_unique<rfft_context>();
    fft->size = n;
    fft->bins.assign(static_cast<size_t>(n / 2 + 1), kiss_fft_cpx{0.0f, 0.0f});
    if (packed_fft_detail::RadixFourSize(n)) {
        packed_fft_detail::BuildTables(fft.get());
        return fft.release();
    }
    fft->forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    fft->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (!fft->forward || !fft->inverse) {
        AEM_LOG(kSource, "rfft_create: no memory for size %d\n", n);
        return nullptr;
    }
    return fft.release();
}

rfft_context::~rfft_context() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

void rfft_free(rfft_context* fft) {
    std::unique_ptr<rfft_context> owned(fft);
}

size_t rfft_bytes(const rfft_context* fft) {
    if (!fft) return 0;
    // Counts capacities, since vectors grown by push_back may hold spare room. The rfft_context
    // object itself is not included.
    size_t bytes =
        fft->bins.capacity() * sizeof(kiss_fft_cpx) +
        (fft->twiddles.capacity() + fft->unpack.capacity() + fft->half.capacity()) * sizeof(float) +
        fft->order.capacity() * sizeof(int32_t);
    for (const kiss_fftr_cfg cfg : {fft->forward, fft->inverse}) {
        if (!cfg) continue;
        size_t kiss = 0;
        // Given a null buffer and a length of 0, kissfft allocates nothing and just writes the
        // bytes it needs into kiss. That size does not depend on the direction, so 0 serves for
        // both.
        kiss_fftr_alloc(fft->size, 0, nullptr, &kiss);
        bytes += kiss;
    }
    return bytes;
}

namespace packed_fft_detail {

int Forward(rfft_context* fft, const float* in, float* out, float scale, const char* name) {
    if (!fft || !in || !out) {
        AEM_LOG(kSource, "%s: bad arguments fft=%p in=%p out=%p\n", name, static_cast<void*>(fft),
                static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    const int n = fft->size;
    if (!fft->forward) {
        RadixFourForward(fft, in, out, scale);
        return 0;
    }
    // kissfft writes N/2 + 1 complex values, two floats more than out holds, so they pass through
    // bins. Dropping the zero imaginary parts of DC and Nyquist makes them fit: N = 6 packs as DC,
    // r1, i1, r2, i2, Nyquist.
    kiss_fft_cpx* bins = fft->bins.data();
    kiss_fftr(fft->forward, in, bins);
    out[0] = bins[0].r * scale;
    for (int k = 1; k < n / 2; ++k) {
        out[2 * k - 1] = bins[k].r * scale;
        out[2 * k] = bins[k].i * scale;
    }
    out[n - 1] = bins[n / 2].r * scale;
    return 0;
}

}  // namespace packed_fft_detail

int rfft_forward(rfft_context* fft, const float* in, float* out) {
    return packed_fft_detail::Forward(fft, in, out, 1.0f, "rfft_forward");
}

int rfft_forward_scaled(rfft_context* fft, const float* in, float* out) {
    // fft is tested before its size is read, so a null context still reaches Forward and is logged
    // there under this function's name.
    const float scale = fft && fft->size > 0 ? 1.0f / static_cast<float>(fft->size) : 1.0f;
    return packed_fft_detail::Forward(fft, in, out, scale, "rfft_forward_scaled");
}

int rfft_inverse(rfft_context* fft, const float* in, float* out) {
    if (!fft || !in || !out) {
        AEM_LOG(kSource, "rfft_inverse: bad arguments fft=%p in=%p out=%p\n",
                static_cast<void*>(fft), static_cast<const void*>(in), static_cast<void*>(out));
        return -1;
    }
    const int n = fft->size;
    if (!fft->inverse) {
        packed_fft_detail::RadixFourInverse(fft, in, out);
        return 0;
    }
    kiss_fft_cpx* bins = fft->bins.data();
    // The packing has no room for the imaginary parts of DC and Nyquist, which are zero for a real
    // signal.
    bins[0] = {in[0], 0.0f};
    for (int k = 1; k < n / 2; ++k) bins[k] = {in[2 * k - 1], in[2 * k]};
    bins[n / 2] = {in[n - 1], 0.0f};
    kiss_fftri(fft->inverse, bins, out);
    return 0;
}

void power_complementary_window(float* w, int n) {
    if (!w || n < 4 || n % 2 != 0) {
        AEM_LOG(kSource, "power_complementary_window: bad arguments w=%p n=%d\n",
                static_cast<void*>(w), n);
        return;
    }
    constexpr float kHalfPi = 1.57079632679f;
    for (int i = 0; i < n; ++i) {
        // u rises over the first and third quarters and falls over the second and fourth, so i and
        // i + n/2 share one u. One of them takes v and the other sqrt(1 - v^2), which makes their
        // squares add up to 1.
        const float t = 4.0f * static_cast<float>(i) / static_cast<float>(n);
        float u;
        if (t < 1.0f) {
            u = t;
        } else if (t < 2.0f) {
            u = 2.0f - t;
        } else if (t < 3.0f) {
            u = t - 2.0f;
        } else {
            u = 4.0f - t;
        }
        const float v = 0.5f - 0.5f * std::cos(1.271903f * kHalfPi * u);
        // For n = 8, i = 1 and i = 5 both have u = 0.5 and v near 0.229: w[1] is 0.229 and w[5] is
        // sqrt(1 - 0.053), about 0.973.
        w[i] = (t < 1.0f || t >= 3.0f) ? v : std::sqrt(1.0f - v * v);
    }
}

}  // namespace zanfo_aem
