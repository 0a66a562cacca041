/*
 * Computes power-of-two real transforms in place by treating n real values as n/2 complex ones.
 * Going forward, values are bit-reversed, pass through radix-4 stages and a closing radix-4 or
 * radix-2 stage, and are then split into the bins of the real signal; going backward, the split is
 * undone first. One set of templates serves plain floats and four-lane vectors, so both follow the
 * same sequence of operations. The twiddle and cosine tables must be built before a transform
 * reads them: rdft builds them on demand, while the table-based entry points check the sizes
 * recorded by rdft_table_init and then only read. Work arrays live on the stack, which keeps a
 * prepared table free of writes during a transform.
 */
#include "engine/audio/dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/dsp/ApmLog.h"

namespace zanfo_apm {

namespace {

constexpr const char* kFftSource = "fft4g";
// Largest size rdft accepts. The stack table in RdftWithTables has a fixed length, so raising this
// limit means checking that bitrv2's entries still fit.
constexpr size_t kMaxRdftSize = 4096;
// Bit-reversal work entries that bitrv2 needs for kMaxRdftSize.
constexpr size_t kBitReversalEntries = 64;

bool IsPowerOfTwo(size_t n) {
    // Clearing the lowest set bit leaves zero only for a power of two: 16 & 15 is 0, but 12 & 11
    // is 8. Zero needs its own test because it would pass the mask.
    return n != 0 && (n & (n - 1)) == 0;
}

// Permutes n/2 complex values of a into bit-reversed order; ip is work space for the table.
template <typename T>
void bitrv2(size_t n, size_t* ip, T* a) {
    ip[0] = 0;
    size_t l = n;
    size_t m = 1;
    // Builds offsets for half of the index bits, doubling the table each round. For n = 16 one
    // round runs and leaves l = 8, m = 2 and ip = {0, 8}; for n = 8 none runs and m stays 1.
    while ((m << 3) < l) {
        l >>= 1;
        for (size_t j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    const size_t m2 = 2 * m;
    // Indices count floats, so a complex value is the pair x, x + 1 and both halves must move
    // together.
    auto swap_pair = [a](size_t x, size_t y) {
        std::swap(a[x], a[y]);
        std::swap(a[x + 1], a[y + 1]);
    };
    // The two cases depend on whether log2 of the complex count is even or odd. Equality means
    // even, as with n = 8 (four values) or n = 32 (sixteen), and then the index has no middle bit
    // left over.
    if ((m << 3) == l) {
        for (size_t k = 0; k < m; ++k) {
            for (size_t j = 0; j < k; ++j) {
                size_t j1 = 2 * j + ip[k];
                size_t k1 = 2 * k + ip[j];
                swap_pair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap_pair(j1, k1);
                j1 += m2;
                k1 -= m2;
                swap_pair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swap_pair(j1, k1);
            }
            // The inner loop covers pairs with j < k. This swap handles the diagonal, where one
            // pair still has to trade places: for n = 8 it swaps floats 2 and 4, which are complex
            // values 1 and 2.
            const size_t j1 = 2 * k + m2 + ip[k];
            swap_pair(j1, j1 + m2);
        }
    } else {
        // Starts at 1 because k = 0 has no j below it. With n = 16, k = 1 and j = 0 swap floats 8
        // and 2, then 12 and 6, which exchanges complex values 1 with 4 and 3 with 6.
        for (size_t k = 1; k < m; ++k) {
            for (size_t j = 0; j < k; ++j) {
                size_t j1 = 2 * j + ip[k];
                size_t k1 = 2 * k + ip[j];
                swap_pair(j1, k1);
                j1 += m2;
                k1 += m2;
                swap_pair(j1, k1);
            }
        }
    }
}

// Twiddle factors for a complex FFT of nw complex values (twiddles in double, stored as float).
void makewt(size_t nw, size_t* ip, float* w) {
    ip[0] = nw;
    // Resetting the cosine size makes rdft rebuild that table for n > 4. This is necessary because
    // the cosines start at w + nw, so a new nw moves them.
    ip[1] = 1;
    if (nw <= 2) return;
    const size_t nwh = nw >> 1;
    // The angle step is pi / (2 nw) per float index. Entries j and nw - j add up to 90 degrees, so
    // one cosine and sine pair fills both with its parts exchanged.
    const double delta = std::atan(1.0) / static_cast<double>(nwh);
    w[0] = 1.0f;
    w[1] = 0.0f;
    w[nwh] = static_cast<float>(std::cos(delta * static_cast<double>(nwh)));
    w[nwh + 1] = w[nwh];
    if (nwh <= 2) return;
    for (size_t j = 2; j < nwh; j += 2) {
        const double angle = delta * static_cast<double>(j);
        const float x = static_cast<float>(std::cos(angle));
        const float y = static_cast<float>(std::sin(angle));
        w[j] = x;
        w[j + 1] = y;
        w[nw - j] = y;
        w[nw - j + 1] = x;
    }
    // The stages read twiddles in bit-reversed order, which lets a smaller transform use the front
    // of a larger table. It also puts cos(45 degrees) at w[2], where cft1st and cftmdl expect it.
    // The first two ip entries hold the table sizes, so the work space starts after them.
    bitrv2(nw, ip + 2, w);
}

// The cosine table of the real transform for nc values.
void makect(size_t nc, size_t* ip, float* c) {
    ip[1] = nc;
    if (nc <= 1) return;
    const size_t nch = nc >> 1;
    // For 0 < j < nc the loop and the line before it give c[j] = 0.5 cos(pi j / (2 nc)); the upper
    // half comes from sines because the angles of j and nc - j add up to 90 degrees. The factor
    // 0.5 is stored here so that rftfsub and rftbsub need not apply it.
    const double delta = std::atan(1.0) / static_cast<double>(nch);
    c[0] = static_cast<float>(std::cos(delta * static_cast<double>(nch)));
    c[nch] = 0.5f * c[0];
    for (size_t j = 1; j < nch; ++j) {
        c[j] = static_cast<float>(0.5 * std::cos(delta * static_cast<double>(j)));
        c[nc - j] = static_cast<float>(0.5 * std::sin(delta * static_cast<double>(j)));
    }
}

// One radix-4 butterfly over a[j], a[j1], a[j2], a[j3] without twiddles.
template <typename T>
struct Butterfly {
    // Sums and differences are copied out before the caller stores anything, since the four
    // outputs overwrite the four inputs.
    T x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    Butterfly(const T* a, size_t j, size_t j1, size_t j2, size_t j3)
        : x0r(a[j] + a[j1]),
          x0i(a[j + 1] + a[j1 + 1]),
          x1r(a[j] - a[j1]),
          x1i(a[j + 1] - a[j1 + 1]),
          x2r(a[j2] + a[j3]),
          x2i(a[j2 + 1] + a[j3 + 1]),
          x3r(a[j2] - a[j3]),
          x3i(a[j2 + 1] - a[j3 + 1]) {}
};

// First radix-4 pass, over neighbouring complex values in blocks of 8 floats. It touches a[0] to
// a[15] unconditionally, so n must be at least 16; cftsub ensures this by calling it only for n >
// 8.
template <typename T>
void cft1st(size_t n, T* a, const float* w) {
    {
        const Butterfly<T> b(a, 0, 2, 4, 6);
        a[0] = b.x0r + b.x2r;
        a[1] = b.x0i + b.x2i;
        a[4] = b.x0r - b.x2r;
        a[5] = b.x0i - b.x2i;
        a[2] = b.x1r - b.x3i;
        a[3] = b.x1i + b.x3r;
        a[6] = b.x1r + b.x3i;
        a[7] = b.x1i - b.x3r;
    }
    // cos(45 degrees), which equals sin(45 degrees), so one factor is enough for the whole second
    // block.
    float wk1r = w[2];
    {
        const Butterfly<T> b(a, 8, 10, 12, 14);
        a[8] = b.x0r + b.x2r;
        a[9] = b.x0i + b.x2i;
        // Multiplying by i is a swap and a sign change, so this output needs no multiplication.
        a[12] = b.x2i - b.x0i;
        a[13] = b.x0r - b.x2r;
        T x0r = b.x1r - b.x3i;
        T x0i = b.x1i + b.x3r;
        a[10] = wk1r * (x0r - x0i);
        a[11] = wk1r * (x0r + x0i);
        x0r = b.x3i + b.x1r;
        x0i = b.x3r - b.x1i;
        // Rotation by 135 degrees, three times this block's base angle, using the same single
        // factor with the signs rearranged.
        a[14] = wk1r * (x0i - x0r);
        a[15] = wk1r * (x0i + x0r);
    }
    size_t k1 = 0;
    // Each round handles two blocks of 8 floats and reads four floats at w[k2]. The last round
    // ends at w[n/4 - 1], so nw must be at least n / 4.
    for (size_t j = 16; j < n; j += 16) {
        k1 += 2;
        const size_t k2 = 2 * k1;
        const float wk2r = w[k1];
        const float wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        // The triple-angle factors come from the other two instead of a table: cos 3t = cos t - 2
        // sin 2t sin t, and sin 3t = 2 sin 2t cos t - sin t.
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        {
            const Butterfly<T> b(a, j, j + 2, j + 4, j + 6);
            a[j] = b.x0r + b.x2r;
            a[j + 1] = b.x0i + b.x2i;
            T x0r = b.x0r - b.x2r;
            T x0i = b.x0i - b.x2i;
            a[j + 4] = wk2r * x0r - wk2i * x0i;
            a[j + 5] = wk2r * x0i + wk2i * x0r;
            x0r = b.x1r - b.x3i;
            x0i = b.x1i + b.x3r;
            a[j + 2] = wk1r * x0r - wk1i * x0i;
            a[j + 3] = wk1r * x0i + wk1i * x0r;
            x0r = b.x1r + b.x3i;
            x0i = b.x1i - b.x3r;
            a[j + 6] = wk3r * x0r - wk3i * x0i;
            a[j + 7] = wk3r * x0i + wk3i * x0r;
        }
        // The second block's double angle is 90 degrees further on, so its sine is wk2r. That is
        // why wk2r replaces wk2i in the triple-angle formulas, and why the a[j + 12] output uses
        // the pair (-wk2i, wk2r).
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        {
            const Butterfly<T> b(a, j + 8, j + 10, j + 12, j + 14);
            a[j + 8] = b.x0r + b.x2r;
            a[j + 9] = b.x0i + b.x2i;
            T x0r = b.x0r - b.x2r;
            T x0i = b.x0i - b.x2i;
            a[j + 12] = -wk2i * x0r - wk2r * x0i;
            a[j + 13] = -wk2i * x0i + wk2r * x0r;
            x0r = b.x1r - b.x3i;
            x0i = b.x1i + b.x3r;
            a[j + 10] = wk1r * x0r - wk1i * x0i;
            a[j + 11] = wk1r * x0i + wk1i * x0r;
            x0r = b.x1r + b.x3i;
            x0i = b.x1i - b.x3r;
            a[j + 14] = wk3r * x0r - wk3i * x0i;
            a[j + 15] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// The same butterflies as cft1st, for legs l floats apart. The first group needs no twiddles, the
// second uses 45 degrees, and the rest go in pairs. The first two groups alone span 8 l floats, so
// n must be at least 8 l, which the 4 l < n loop condition guarantees for powers of two.
template <typename T>
void cftmdl(size_t n, size_t l, T* a, const float* w) {
    const size_t m = l << 2;
    for (size_t j = 0; j < l; j += 2) {
        const size_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        const Butterfly<T> b(a, j, j1, j2, j3);
        a[j] = b.x0r + b.x2r;
        a[j + 1] = b.x0i + b.x2i;
        a[j2] = b.x0r - b.x2r;
        a[j2 + 1] = b.x0i - b.x2i;
        a[j1] = b.x1r - b.x3i;
        a[j1 + 1] = b.x1i + b.x3r;
        a[j3] = b.x1r + b.x3i;
        a[j3 + 1] = b.x1i - b.x3r;
    }
    float wk1r = w[2];
    for (size_t j = m; j < l + m; j += 2) {
        const size_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        const Butterfly<T> b(a, j, j1, j2, j3);
        a[j] = b.x0r + b.x2r;
        a[j + 1] = b.x0i + b.x2i;
        a[j2] = b.x2i - b.x0i;
        a[j2 + 1] = b.x0r - b.x2r;
        T x0r = b.x1r - b.x3i;
        T x0i = b.x1i + b.x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = b.x3i + b.x1r;
        x0i = b.x3r - b.x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
    size_t k1 = 0;
    const size_t m2 = 2 * m;
    // Twiddles advance once per pair of groups, not per butterfly, so all butterflies in a group
    // share one set of factors.
    for (size_t k = m2; k < n; k += m2) {
        k1 += 2;
        const size_t k2 = 2 * k1;
        const float wk2r = w[k1];
        const float wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        for (size_t j = k; j < l + k; j += 2) {
            const size_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            const Butterfly<T> b(a, j, j1, j2, j3);
            a[j] = b.x0r + b.x2r;
            a[j + 1] = b.x0i + b.x2i;
            T x0r = b.x0r - b.x2r;
            T x0i = b.x0i - b.x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = b.x1r - b.x3i;
            x0i = b.x1i + b.x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = b.x1r + b.x3i;
            x0i = b.x1i - b.x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (size_t j = k + m; j < l + (k + m); j += 2) {
            const size_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            const Butterfly<T> b(a, j, j1, j2, j3);
            a[j] = b.x0r + b.x2r;
            a[j + 1] = b.x0i + b.x2i;
            T x0r = b.x0r - b.x2r;
            T x0i = b.x0i - b.x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = b.x1r - b.x3i;
            x0i = b.x1i + b.x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = b.x1r + b.x3i;
            x0i = b.x1i - b.x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// Separates the spectrum of the packed complex signal into that of the real one by combining each
// bin with its mirror at n - j. Bin 0 is finished by the caller, and the middle bin at a[m] needs
// no change.
template <typename T>
void rftfsub(size_t n, T* a, size_t nc, const float* c) {
    const size_t m = n >> 1;
    // Step through a cosine table that may be larger than n needs. With nc = n / 4 it is 1; with n
    // = 64 and nc = 64 it is 2 * 64 / 32 = 4. kk stays between 1 and nc - 1.
    const size_t ks = 2 * nc / m;
    size_t kk = 0;
    for (size_t j = 2; j < m; j += 2) {
        const size_t k = n - j;
        kk += ks;
        // With n = 16, nc = 4 and j = 2, kk is 1, so wkr is 0.5 - c[3], about 0.309, and wki is
        // c[1], about 0.462.
        const float wkr = 0.5f - c[nc - kk];
        const float wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        const T yr = wkr * xr - wki * xi;
        const T yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

template <typename T>
void rftbsub(size_t n, T* a, size_t nc, const float* c) {
    // Besides undoing the split, this routine conjugates every complex value: here for bin 0, in
    // the loop for the mirrored pairs, and at the end for the middle bin. The forward stages can
    // then compute the inverse, provided LastStage conjugates the result again.
    a[1] = -a[1];
    const size_t m = n >> 1;
    const size_t ks = 2 * nc / m;
    size_t kk = 0;
    for (size_t j = 2; j < m; j += 2) {
        const size_t k = n - j;
        kk += ks;
        const float wkr = 0.5f - c[nc - kk];
        const float wki = c[kk];
        const T xr = a[j] - a[k];
        const T xi = a[j + 1] + a[k + 1];
        const T yr = wkr * xr + wki * xi;
        const T yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

// Holds the float instantiations. Being constexpr, it needs no start-up code and is valid before
// any other initialiser runs.
constexpr RdftStages kStages = {cft1st<float>, cftmdl<float>, rftfsub<float>, rftbsub<float>};

// The last radix-4 (or radix-2) stage of the complex transform; `conjugate` gives the backward
// transform's conjugated outputs.
template <typename T>
void LastStage(size_t n, size_t l, T* a, bool conjugate) {
    const float s = conjugate ? -1.0f : 1.0f;
    if ((l << 2) == n) {
        for (size_t j = 0; j < l; j += 2) {
            const size_t j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            const Butterfly<T> b(a, j, j1, j2, j3);
            a[j] = b.x0r + b.x2r;
            a[j + 1] = s * (b.x0i + b.x2i);
            a[j2] = b.x0r - b.x2r;
            a[j2 + 1] = s * (b.x0i - b.x2i);
            a[j1] = b.x1r - b.x3i;
            a[j1 + 1] = s * (b.x1i + b.x3r);
            a[j3] = b.x1r + b.x3i;
            a[j3 + 1] = s * (b.x1i - b.x3r);
        }
    } else {
        for (size_t j = 0; j < l; j += 2) {
            const size_t j1 = j + l;
            // The difference is saved first because the next two lines overwrite a[j] and a[j +
            // 1].
            const T x0r = a[j] - a[j1];
            const T x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = s * (a[j + 1] + a[j1 + 1]);
            a[j1] = x0r;
            a[j1 + 1] = s * x0i;
        }
    }
}

template <typename T>
void cftsub(size_t n, T* a, const float* w, bool backward) {
    // For n = 4 and n = 8 no earlier pass is needed, and LastStage does all the work with legs 2
    // floats apart.
    size_t l = 2;
    if (n > 8) {
        if constexpr (std::is_same_v<T, float>) {
            kStages.cft1st(n, a, w);
        } else {
            cft1st(n, a, w);
        }
        l = 8;
        // l grows fourfold until one stage remains. For n = 256 it goes 8, 32, 128 and closes with
        // radix-2; for n = 128 it stops at 32 and closes with radix-4.
        while ((l << 2) < n) {
            if constexpr (std::is_same_v<T, float>) {
                kStages.cftmdl(n, l, a, w);
            } else {
                cftmdl(n, l, a, w);
            }
            l <<= 2;
        }
    }
    LastStage(n, l, a, backward);
}

// The transform over built tables: nw twiddles in w, nc cosines at w + nw. Only reads w.
template <typename T>
void RdftWithTables(size_t n, int isgn, T* a, size_t nw, size_t nc, const float* w) {
    // Kept on the stack so that calls sharing one table have no common work space. At n = 4096,
    // bitrv2 fills 32 entries.
    size_t bit_reversal[kBitReversalEntries];
    if (isgn >= 0) {
        if (n > 4) {
            bitrv2(n, bit_reversal, a);
            cftsub(n, a, w, false);
            if constexpr (std::is_same_v<T, float>) {
                kStages.rftfsub(n, a, nc, w + nw);
            } else {
                rftfsub(n, a, nc, w + nw);
            }
        } else if (n == 4) {
            cftsub(n, a, w, false);
        }
        // At this point a[0] is the sum of the even samples and a[1] that of the odd ones, so
        // their sum is DC and their difference Nyquist. Samples 3, 1 with n = 2 give 4, 2.
        const T xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    } else {
        // Reverses the DC and Nyquist step before anything else: 4, 2 becomes a[1] = 1, then a[0]
        // = 4 - 1 = 3. The second line relies on the new a[1].
        a[1] = 0.5f * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            if constexpr (std::is_same_v<T, float>) {
                kStages.rftbsub(n, a, nc, w + nw);
            } else {
                rftbsub(n, a, nc, w + nw);
            }
            bitrv2(n, bit_reversal, a);
            cftsub(n, a, w, true);
        } else if (n == 4) {
            // Not conjugated, unlike the larger sizes: rftbsub was skipped, and a two-point
            // complex transform has only real factors, so it is its own inverse up to scale.
            cftsub(n, a, w, false);
        }
    }
}

// Where bitrv2 moves complex value c + 1 of `count` (a power of two), given r, where it moves c:
// a counter that carries from its highest bit down.
size_t NextReversed(size_t r, size_t count) {
    // With count = 8, repeated calls from 0 give 4, 2, 6, 1, 5, 3, 7. From 6 the bits 4 and 2 are
    // cleared and 1 is set. After 7 the bit runs out and the result wraps to 0.
    size_t bit = count >> 1;
    while (r & bit) {
        r ^= bit;
        bit >>= 1;
    }
    return r | bit;
}

// The inverse transform of a, its first n/2 values times `scale` and the rest 0, transformed
// forward into out. When the inverse ends in a radix-2 stage (n > 8 and 4 l > n), that stage
// computes the first half only and writes it where the forward bit reversal puts it, so the
// forward transform starts without one. a is work space.
template <typename T>
void ConstrainWithTables(size_t n, T* a, T* out, float scale, size_t nw, size_t nc,
                         const float* w) {
    size_t l = 8;
    while ((l << 2) < n) l <<= 2;
    // Sizes up to 8 and those ending in radix-4, such as 32, 128 and 512, take the plain route of
    // two full transforms. Sizes 16, 64 and 256 go on to the shorter one.
    if (n <= 8 || (l << 2) == n) {
        RdftWithTables(n, -1, a, nw, nc, w);
        for (size_t j = 0; j < n / 2; ++j) out[j] = scale * a[j];
        for (size_t j = n / 2; j < n; ++j) out[j] = T{};
        RdftWithTables(n, 1, out, nw, nc, w);
        return;
    }
    // From here to the cftmdl loop the steps repeat the backward branch of RdftWithTables for n >
    // 4, short of its last stage. Changing their order or arithmetic there without doing so here
    // would break the bit-for-bit match.
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    rftbsub(n, a, nc, w + nw);
    size_t bit_reversal[kBitReversalEntries];
    bitrv2(n, bit_reversal, a);
    cft1st(n, a, w);
    for (size_t m = 8; m < l; m <<= 2) cftmdl(n, m, a, w);
    // l == n / 2 here; the stage conjugates as LastStage does.
    const size_t count = n / 2;
    // Runs on through both loops below, which together visit each of the n/2 complex slots once,
    // so out needs no clearing beforehand.
    size_t reversed = 0;
    for (size_t j = 0; j < l; j += 2, reversed = NextReversed(reversed, count)) {
        // Only the sums of the radix-2 stage are formed, because they are the first n/2 floats.
        // The differences would land in the half that is set to zero.
        out[2 * reversed] = scale * (a[j] + a[j + l]);
        out[2 * reversed + 1] = scale * (-1.0f * (a[j + 1] + a[j + l + 1]));
    }
    for (size_t c = l / 2; c < count; ++c, reversed = NextReversed(reversed, count)) {
        out[2 * reversed] = T{};
        out[2 * reversed + 1] = T{};
    }
    // The values are already in bit-reversed places, so the forward transform goes straight to its
    // stages; calling bitrv2 here would undo that order.
    cftsub(n, out, w, false);
    rftfsub(n, out, nc, w + nw);
    const T xi = out[0] - out[1];
    out[0] += out[1];
    out[1] = xi;
}

}  // namespace

namespace real_fft_lanes {

// Four floats that go through the transform side by side: every operator is the single-precision
// operation of the scalar code, lane by lane, so each lane gets the scalar transform's bits. It
// may alias floats, so that an aligned array of 4 n floats is transformed where it lies.
#if defined(__SSE2__)
struct __attribute__((__may_alias__)) Lanes4 {
    __m128 v;
};
inline Lanes4 Load(const float* p) {
    return {_mm_loadu_ps(p)};
}
inline void Store(float* p, Lanes4 x) {
    _mm_storeu_ps(p, x.v);
}
inline Lanes4 operator+(Lanes4 a, Lanes4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline Lanes4 operator-(Lanes4 a, Lanes4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
// One scalar is spread over the four lanes, since all four transforms share the same twiddles.
inline Lanes4 operator*(float s, Lanes4 b) {
    return {_mm_mul_ps(_mm_set1_ps(s), b.v)};
}
inline Lanes4 operator-(Lanes4 a) {
    // Flips the sign bit, so 0 becomes -0 as in scalar negation; subtracting from zero would give
    // +0 and differ in bits.
    return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))};
}
#else
struct __attribute__((__may_alias__)) Lanes4 {
    float v[4];
};
inline Lanes4 Load(const float* p) {
    Lanes4 x;
    std::memcpy(x.v, p, sizeof(x.v));
    return x;
}
inline void Store(float* p, Lanes4 x) {
    std::memcpy(p, x.v, sizeof(x.v));
}
template <typename Op>
inline Lanes4 Each(Lanes4 a, Lanes4 b, Op op) {
    Lanes4 r;
    for (int t = 0; t < 4; ++t) r.v[t] = op(a.v[t], b.v[t]);
    return r;
}
inline Lanes4 operator+(Lanes4 a, Lanes4 b) {
    return Each(a, b, [](float x, float y) { return x + y; });
}
inline Lanes4 operator-(Lanes4 a, Lanes4 b) {
    return Each(a, b, [](float x, float y) { return x - y; });
}
inline Lanes4 operator*(float s, Lanes4 b) {
    return Each(Lanes4{{s, s, s, s}}, b, [](float x, float y) { return x * y; });
}
inline Lanes4 operator-(Lanes4 a) {
    // The zero operand is a placeholder to fit Each; the lambda ignores it and negates the other
    // value.
    return Each(Lanes4{{0.0f, 0.0f, 0.0f, 0.0f}}, a, [](float, float y) { return -y; });
}
#endif
inline Lanes4& operator+=(Lanes4& a, Lanes4 b) {
    return a = a + b;
}
inline Lanes4& operator-=(Lanes4& a, Lanes4 b) {
    return a = a - b;
}

}  // namespace real_fft_lanes

const RdftStages& rdft_stages() {
    return kStages;
}

void rdft(size_t n, int isgn, float* a, size_t* ip, float* w) {
    if (!a || !ip || !w || !IsPowerOfTwo(n) || n < 2 || n > kMaxRdftSize) {
        APM_LOG(kFftSource, "rdft: bad arguments n=%zu a=%p ip=%p w=%p\n", n, static_cast<void*>(a),
                static_cast<void*>(ip), static_cast<void*>(w));
        return;
    }
    size_t nw = ip[0];
    // Rebuilds only if the table is too small; a larger one is reused. With n = 64 and ip[0] = 0,
    // nw becomes 16 and the cosines follow at w + 16, for 32 floats in total.
    if (n > (nw << 2)) {
        nw = n >> 2;
        makewt(nw, ip, w);
    }
    // Must be read after makewt, which sets ip[1] back to 1 when it runs. For n of 2 or 4 that 1
    // suffices and no cosines are built.
    size_t nc = ip[1];
    if (n > (nc << 2)) {
        nc = n >> 2;
        makect(nc, ip, w + nw);
    }
    RdftWithTables(n, isgn, a, nw, nc, w);
}

void rdft_table_init(FftTable* table, int32_t n) {
    if (!table) {
        APM_LOG(kFftSource, "rdft_table_init: no table (%p)\n", static_cast<void*>(table));
        return;
    }
    // Cleared before the size check and set again only after the tables exist, so a refused table,
    // even one that was usable before, is turned away by UsableTable.
    table->n = 0;
    if (n < 2 || n > kFftTableMaxSize || !IsPowerOfTwo(static_cast<size_t>(n))) {
        APM_LOG(kFftSource, "rdft_table_init: size %d is not a power of two from 2 to %d\n", n,
                kFftTableMaxSize);
        return;
    }
    // The stage table is immutable: "filling" it with the published routines is a no-op.
    table->ip[0] = 0;
    std::fill(table->scratch, table->scratch + n, 0.0f);
    // Run for the tables it builds as a side effect; the zeros in scratch give a result that is
    // not used.
    rdft(static_cast<size_t>(n), 1, table->scratch, table->ip, table->w);
    table->n = n;
}

namespace {

bool UsableTable(const char* name, const FftTable* table, const float* in, const float* out) {
    // The twiddle and cosine sizes rdft_table_init leaves behind must match n, or the transform
    // would read past the tables.
    if (table && in && out && table->n >= 2 && table->n <= kFftTableMaxSize &&
        IsPowerOfTwo(static_cast<size_t>(table->n))) {
        const size_t quarter = static_cast<size_t>(table->n) >> 2;
        // For n = 256 both sizes must be 64. For n = 2 the quarter is 0, yet makewt leaves ip[1]
        // at 1, hence the lower bound of 1.
        if (table->ip[0] == quarter && table->ip[1] == std::max<size_t>(quarter, 1)) return true;
    }
    APM_LOG(kFftSource, "%s: bad arguments table=%p n=%d in=%p out=%p\n", name,
            static_cast<const void*>(table), table ? table->n : 0, static_cast<const void*>(in),
            static_cast<const void*>(out));
    return false;
}

}  // namespace

void rdft_forward(const FftTable* table, const float* in, float* out) {
    if (!UsableTable("rdft_forward", table, in, out)) return;
    const size_t n = static_cast<size_t>(table->n);
    float a[kFftTableMaxSize];
    // Working on a copy leaves the table's scratch untouched and lets out be the same array as in.
    std::copy(in, in + n, a);
    RdftWithTables(n, 1, a, table->ip[0], table->ip[1], table->w);
    const float s = 1.0f / static_cast<float>(n);
    out[0] = a[0] * s;
    out[n - 1] = a[1] * s;
    // Shifts bins down one place, since Nyquist moved from a[1] to the end, and negates the odd
    // entries because rdft's imaginary parts use +sin. For n = 8, out[2] is -a[3] / 8 and out[7]
    // is a[1] / 8.
    for (size_t k = 2; k < n; ++k) out[k - 1] = (k % 2 == 0 ? a[k] : -a[k]) * s;
}

void rdft_inverse(const FftTable* table, const float* in, float* out) {
    if (!UsableTable("rdft_inverse", table, in, out)) return;
    const size_t n = static_cast<size_t>(table->n);
    const float scale = static_cast<float>(n);
    float a[kFftTableMaxSize];
    a[0] = in[0] * scale;
    a[1] = in[n - 1] * scale;
    // Restores rdft's layout and sign, the mirror of the loop in rdft_forward. Multiplying by n
    // cancels the 1 / n applied there.
    for (size_t k = 2; k < n; ++k) a[k] = (k % 2 == 0 ? in[k - 1] : -in[k - 1]) * scale;
    RdftWithTables(n, -1, a, table->ip[0], table->ip[1], table->w);
    // The backward transform returns its result scaled by n / 2, so 2 / n brings it back to sample
    // level.
    const float back = 2.0f / scale;
    for (size_t k = 0; k < n; ++k) out[k] = a[k] * back;
}

void rdft_x4(const FftTable* table, int isgn, float* a) {
    using real_fft_lanes::Lanes4;
    if (!UsableTable("rdft_x4", table, a, a)) return;
    const size_t n = static_cast<size_t>(table->n);
    // The cast is valid only at the alignment of Lanes4, which depends on the build: the SSE2 type
    // demands 16 bytes, the plain array only that of float.
    if (reinterpret_cast<uintptr_t>(a) % alignof(Lanes4) == 0) {
        RdftWithTables(n, isgn, reinterpret_cast<Lanes4*>(a), table->ip[0], table->ip[1], table->w);
        return;
    }
    Lanes4 lanes[kFftTableMaxSize];
    // Value j of all four transforms lies in four consecutive floats, so one load fills one Lanes4
    // and no transposing is needed.
    for (size_t j = 0; j < n; ++j) lanes[j] = real_fft_lanes::Load(a + 4 * j);
    RdftWithTables(n, isgn, lanes, table->ip[0], table->ip[1], table->w);
    for (size_t j = 0; j < n; ++j) real_fft_lanes::Store(a + 4 * j, lanes[j]);
}

void rdft_x4_constrain(const FftTable* table, float* a, float* out, float scale) {
    using real_fft_lanes::Lanes4;
    if (!UsableTable("rdft_x4_constrain", table, a, out)) return;
    const size_t n = static_cast<size_t>(table->n);
    const auto aligned = [](const float* p) {
        return reinterpret_cast<uintptr_t>(p) % alignof(Lanes4) == 0;
    };
    // Both arrays must qualify, because the direct route accesses both as Lanes4. If either is
    // misaligned, both go through stack copies, and a is then only read.
    if (aligned(a) && aligned(out)) {
        ConstrainWithTables(n, reinterpret_cast<Lanes4*>(a), reinterpret_cast<Lanes4*>(out), scale,
                            table->ip[0], table->ip[1], table->w);
        return;
    }
    Lanes4 lanes[kFftTableMaxSize];
    Lanes4 result[kFftTableMaxSize];
    for (size_t j = 0; j < n; ++j) lanes[j] = real_fft_lanes::Load(a + 4 * j);
    ConstrainWithTables(n, lanes, result, scale, table->ip[0], table->ip[1], table->w);
    for (size_t j = 0; j < n; ++j) real_fft_lanes::Store(out + 4 * j, result[j]);
}

}  // namespace zanfo_apm
