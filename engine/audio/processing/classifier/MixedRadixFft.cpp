/*
 * Computes a scaled forward complex FFT in two steps: a permuted copy of the input, then in-place
 * butterfly stages on the output. kfft_alloc_twiddles prepares what the transform reads: Factor's
 * (radix, length) pairs, FillBitrev's positions derived from those pairs, and the roots of unity.
 * kfft_forward applies the positions and the scale, then calls Stage once per pair, from the last
 * pair back to the first. Permutation and stage loop rely on the same pairs, so a change to the
 * factor order must keep them in step.
 */
#include "engine/audio/processing/classifier/MixedRadixFft.h"

#include <cmath>
#include <new>

namespace zanfo_apm {

namespace kfft_detail {

// Splits n into radices (see the header); false when a prime factor above 5 remains or the
// stages do not fit.
bool Factor(int32_t n, int16_t* factors) {
    int32_t radix[kKfftMaxFactors * 2] = {};
    int stages = 0;
    int32_t p = 4;
    int32_t rest = n;
    while (rest > 1) {
        while (rest % p != 0) {
            p = p == 4 ? 2 : p == 2 ? 3 : p + 2;
            // Once p * p exceeds rest, no smaller divisor is left, so rest is prime and becomes
            // the radix itself. With rest 7, p goes from 4 to 2 and then straight to 7, which the
            // check below refuses.
            if (p > 32000 || p * p > rest) p = rest;
        }
        rest /= p;
        // The stage limit is tested before the write: 19683 is 3 to the power 9 and fails here on
        // its ninth factor.
        if (p > 5 || stages >= kKfftMaxFactors) return false;
        radix[stages] = p;
        // The 4s are taken out first, so a 2 can turn up once at most. For 480 the list 4, 4, 2
        // becomes 4, 2, 4 with the same product.
        if (p == 2 && stages >= 2) {
            radix[stages] = 4;
            radix[1] = 2;
        }
        ++stages;
    }
    int32_t m = n;
    for (int s = 0; s < kKfftMaxFactors; ++s) {
        // Stored in reverse order of discovery, with m reaching 1 at the last used pair. Unused
        // pairs stay 0, the end mark for the loops that walk the factors.
        const int32_t r = s < stages ? radix[stages - 1 - s] : 0;
        if (r != 0) m /= r;
        factors[2 * s] = static_cast<int16_t>(r);
        factors[2 * s + 1] = static_cast<int16_t>(r != 0 ? m : 0);
    }
    return true;
}

// Reads i as mixed-radix digits, lowest first, and weights each digit by the remaining length of
// its stage. For 480, index 7 is digit 2 of radix 5 and digit 1 of radix 3, so it goes to 2 * 96 +
// 1 * 32 = 224. Positions stay below nfft and so fit int16_t.
void FillBitrev(const KfftState* st, int16_t* bitrev) {
    for (int32_t i = 0; i < st->nfft; ++i) {
        int32_t digits = i;
        int32_t pos = 0;
        for (int s = 0; s < kKfftMaxFactors && st->factors[2 * s] != 0; ++s) {
            const int32_t p = st->factors[2 * s];
            pos += (digits % p) * st->factors[2 * s + 1];
            digits /= p;
        }
        bitrev[i] = static_cast<int16_t>(pos);
    }
}

inline KfftCpx Mul(KfftCpx a, KfftCpx b) {
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

// One stage: `groups` blocks of p * m values, each combining p transforms of length m.
void Stage(KfftCpx* data, int32_t p, int32_t m, int32_t groups, int32_t stride, const KfftCpx* tw) {
    constexpr double kPi = 3.14159265358979323846;
    static const KfftCpx kW3 = {-0.5f, static_cast<float>(-std::sin(2.0 * kPi / 3.0))};
    static const KfftCpx kW5a = {static_cast<float>(std::cos(2.0 * kPi / 5.0)),
                                 static_cast<float>(-std::sin(2.0 * kPi / 5.0))};
    static const KfftCpx kW5b = {static_cast<float>(std::cos(4.0 * kPi / 5.0)),
                                 static_cast<float>(-std::sin(4.0 * kPi / 5.0))};
    for (int32_t g = 0; g < groups; ++g) {
        KfftCpx* f = data + g * p * m;
        for (int32_t q = 0; q < m; ++q) {
            KfftCpx a[5];
            a[0] = f[q];
            // The p inputs are copied into a before an output is written, which lets the stage
            // work in place.
            for (int32_t u = 1; u < p; ++u) a[u] = Mul(f[q + u * m], tw[u * q * stride]);
            switch (p) {
                case 2:
                    f[q] = {a[0].r + a[1].r, a[0].i + a[1].i};
                    f[q + m] = {a[0].r - a[1].r, a[0].i - a[1].i};
                    break;
                case 4: {
                    const KfftCpx s0 = {a[0].r + a[2].r, a[0].i + a[2].i};
                    const KfftCpx d0 = {a[0].r - a[2].r, a[0].i - a[2].i};
                    const KfftCpx s1 = {a[1].r + a[3].r, a[1].i + a[3].i};
                    const KfftCpx d1 = {a[1].r - a[3].r, a[1].i - a[3].i};
                    f[q] = {s0.r + s1.r, s0.i + s1.i};
                    f[q + 2 * m] = {s0.r - s1.r, s0.i - s1.i};
                    // -i * d1 and +i * d1
                    f[q + m] = {d0.r + d1.i, d0.i - d1.r};
                    f[q + 3 * m] = {d0.r - d1.i, d0.i + d1.r};
                    break;
                }
                case 3: {
                    const KfftCpx s = {a[1].r + a[2].r, a[1].i + a[2].i};
                    const KfftCpx d = {a[1].r - a[2].r, a[1].i - a[2].i};
                    // Roots 1 and 2 are conjugates, so their two outputs share mid and differ only
                    // in the sign of rot.
                    const KfftCpx mid = {a[0].r + kW3.r * s.r, a[0].i + kW3.r * s.i};
                    // i * Im(W3) * d
                    const KfftCpx rot = {-kW3.i * d.i, kW3.i * d.r};
                    f[q] = {a[0].r + s.r, a[0].i + s.i};
                    f[q + m] = {mid.r + rot.r, mid.i + rot.i};
                    f[q + 2 * m] = {mid.r - rot.r, mid.i - rot.i};
                    break;
                }
                default: {  // 5
                    const KfftCpx s14 = {a[1].r + a[4].r, a[1].i + a[4].i};
                    const KfftCpx d14 = {a[1].r - a[4].r, a[1].i - a[4].i};
                    const KfftCpx s23 = {a[2].r + a[3].r, a[2].i + a[3].i};
                    const KfftCpx d23 = {a[2].r - a[3].r, a[2].i - a[3].i};
                    f[q] = {a[0].r + s14.r + s23.r, a[0].i + s14.i + s23.i};
                    const KfftCpx c1 = {a[0].r + kW5a.r * s14.r + kW5b.r * s23.r,
                                        a[0].i + kW5a.r * s14.i + kW5b.r * s23.i};
                    const KfftCpx c2 = {a[0].r + kW5b.r * s14.r + kW5a.r * s23.r,
                                        a[0].i + kW5b.r * s14.i + kW5a.r * s23.i};
                    // i * (imaginary parts of the roots) times the differences
                    const float e1r = -(kW5a.i * d14.i + kW5b.i * d23.i);
                    const float e1i = kW5a.i * d14.r + kW5b.i * d23.r;
                    // For output 2 the second input meets root 4, the conjugate of root 1, hence
                    // the minus before kW5a.i.
                    const float e2r = -(kW5b.i * d14.i - kW5a.i * d23.i);
                    const float e2i = kW5b.i * d14.r - kW5a.i * d23.r;
                    f[q + m] = {c1.r + e1r, c1.i + e1i};
                    f[q + 4 * m] = {c1.r - e1r, c1.i - e1i};
                    f[q + 2 * m] = {c2.r + e2r, c2.i + e2i};
                    f[q + 3 * m] = {c2.r - e2r, c2.i - e2i};
                    break;
                }
            }
        }
    }
}

}  // namespace kfft_detail

KfftState* kfft_alloc_twiddles(int32_t nfft, void* mem, size_t* lenmem, const KfftState* base) {
    // Positions, radices and lengths are stored as int16_t, which sets the upper limit.
    if (nfft <= 0 || nfft > 32767) return nullptr;
    KfftState shape{};
    shape.nfft = nfft;
    shape.scale = 1.0f / static_cast<float>(nfft);
    shape.shift = -1;
    if (base != nullptr) {
        for (int32_t s = 0; s < 32 && shape.shift < 0; ++s) {
            // The 64-bit shift cannot overflow for s up to 31. A 120-point set-up on a 480-point
            // base gives s = 2; equal lengths give 0, which still means shared.
            if ((static_cast<int64_t>(nfft) << s) == base->nfft) shape.shift = s;
        }
        if (shape.shift < 0) return nullptr;
        shape.twiddles = base->twiddles;
    }
    // Factoring precedes the size query, so a refused length leaves *lenmem untouched.
    if (!kfft_detail::Factor(nfft, shape.factors)) return nullptr;

    KfftState* st = nullptr;
    if (lenmem != nullptr) {
        // Memory passed in must also be aligned for KfftState, since the state is constructed in
        // it directly.
        if (mem == nullptr || *lenmem < sizeof(KfftState)) {
            *lenmem = sizeof(KfftState);
            return nullptr;
        }
        *lenmem = sizeof(KfftState);
        shape.placed = 1;
    } else {
        st = new (std::nothrow) KfftState{};
        if (st == nullptr) return nullptr;
    }

    KfftCpx* own_twiddles = nullptr;
    if (base == nullptr) {
        own_twiddles = new (std::nothrow) KfftCpx[static_cast<size_t>(nfft)];
        if (own_twiddles == nullptr) {
            delete st;
            return nullptr;
        }
        constexpr double kPi = 3.14159265358979323846;
        for (int32_t k = 0; k < nfft; ++k) {
            const double phase = -2.0 * kPi * k / nfft;
            own_twiddles[k] = {static_cast<float>(std::cos(phase)),
                               static_cast<float>(std::sin(phase))};
        }
        shape.twiddles = own_twiddles;
    }
    shape.bitrev = new (std::nothrow) int16_t[static_cast<size_t>(nfft)];
    // Both deletes accept null: own_twiddles is null when the table is shared, st when the caller
    // supplies the memory.
    if (shape.bitrev == nullptr) {
        delete[] own_twiddles;
        delete st;
        return nullptr;
    }
    kfft_detail::FillBitrev(&shape, shape.bitrev);
    // Caller memory is first written here, after the last allocation that can fail.
    if (st == nullptr) st = new (mem) KfftState{};
    *st = shape;
    return st;
}

KfftState* kfft_alloc(int32_t nfft) {
    return kfft_alloc_twiddles(nfft, nullptr, nullptr, nullptr);
}

void kfft_free(KfftState* st) {
    if (st == nullptr) return;
    delete[] st->bitrev;
    // Only a negative shift marks ownership; a shared table is left to its owner.
    if (st->shift < 0) delete[] st->twiddles;
    // Cleared pointers make a second call on a state in caller memory harmless.
    st->bitrev = nullptr;
    st->twiddles = nullptr;
    if (st->placed == 0) delete st;
}

void kfft_forward(const KfftState* st, const KfftCpx* in, KfftCpx* out) {
    if (st == nullptr || in == nullptr || out == nullptr) return;
    for (int32_t i = 0; i < st->nfft; ++i) {
        // Writes land in permuted order, so overlapping buffers would destroy input not yet read.
        out[st->bitrev[i]] = {in[i].r * st->scale, in[i].i * st->scale};
    }
    int stages = 0;
    while (stages < kKfftMaxFactors && st->factors[2 * stages] != 0) ++stages;
    // A shared table is finer by 2^shift, so the step skips the extra entries: shift 2 reads every
    // fourth one.
    const int32_t tw_step = 1 << (st->shift > 0 ? st->shift : 0);
    // f_i: the product of the radices before stage i.
    int32_t before[kKfftMaxFactors] = {};
    int32_t product = 1;
    for (int s = 0; s < stages; ++s) {
        before[s] = product;
        product *= st->factors[2 * s];
    }
    // Runs from m = 1 upwards, because each stage combines the blocks finished by the previous
    // one. For 480 the finished lengths are 4, 8, 32, 96 and 480, so the radix stored first runs
    // last.
    for (int s = stages - 1; s >= 0; --s) {
        kfft_detail::Stage(out, st->factors[2 * s], st->factors[2 * s + 1], before[s],
                           before[s] * tw_step, st->twiddles);
    }
}

}  // namespace zanfo_apm
