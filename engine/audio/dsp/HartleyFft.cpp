#include "engine/audio/dsp/HartleyFft.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace hartley_detail {
namespace {

constexpr const char* kSource = "commath";
constexpr int kMaxLength = 1 << 30;

bool ValidLength(int n) {
    return n >= 4 && n <= kMaxLength && (n & (n - 1)) == 0;
}

bool Check(const char* name, int n, const void* a, const void* b) {
    if (ValidLength(n) && a && b) return true;
    AEM_LOG(kSource, "%s: bad arguments n=%d\n", name, n);
    return false;
}

// Bit reversal of each byte, made at compile time.
constexpr std::array<uint8_t, 256> kByteReversed = [] {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit)) r |= 1 << (7 - bit);
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

inline uint32_t Reversed32(uint32_t i) {
    return (uint32_t{kByteReversed[i & 255]} << 24) |
           (uint32_t{kByteReversed[(i >> 8) & 255]} << 16) |
           (uint32_t{kByteReversed[(i >> 16) & 255]} << 8) | uint32_t{kByteReversed[i >> 24]};
}

void BitReverse(float* x, int n) {
    int shift = 32;
    for (int m = n; m > 1; m >>= 1) --shift;
    for (int i = 1; i < n - 1; ++i) {
        const int j = static_cast<int>(Reversed32(static_cast<uint32_t>(i)) >> shift);
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Twiddles of every stage length L = 32 .. kTableLength, cos and sin of 2 pi k / L for
// k = 1 .. L/4 - 1, stage after stage so that a stage reads them in order. A stage's twiddles are
// made by the first transform that reaches its length, then only read; longer transforms rotate
// their twiddles per call instead.
constexpr int kTableLength = 1 << 16;

constexpr size_t TwiddleOffset(int len) {
    size_t offset = 0;
    for (int l = 32; l < len; l <<= 1) offset += static_cast<size_t>(l / 4 - 1);
    return offset;
}

// Fixed storage, so that the first transform allocates nothing either; the pages of lengths no
// transform reaches stay untouched.
struct TwiddleTable {
    static constexpr size_t kEntries = TwiddleOffset(kTableLength * 2);
    float cos[kEntries];
    float sin[kEntries];
    std::atomic<int> made{16};  // stages up to this length are in place
    std::mutex making;
};

// The table with every stage up to min(n, kTableLength) in place.
const TwiddleTable& Twiddles(int n) {
    static TwiddleTable table;  // constant-initialised: zero arrays, nothing made
    const int want = std::min(n, kTableLength);
    if (table.made.load(std::memory_order_acquire) >= want) return table;
    const std::lock_guard<std::mutex> hold(table.making);
    int len = table.made.load(std::memory_order_relaxed);
    for (len <<= 1; len <= want; len <<= 1) {
        size_t at = TwiddleOffset(len);
        for (int k = 1; k < len / 4; ++k, ++at) {
            const double angle = 2.0 * M_PI * k / len;
            table.cos[at] = static_cast<float>(std::cos(angle));
            table.sin[at] = static_cast<float>(std::sin(angle));
        }
        table.made.store(len, std::memory_order_release);
    }
    return table;
}

#if defined(__SSE2__)
inline __m128 Reverse(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// A slice of one stage of length len over the whole array: the butterflies of k = k0 .. k0 + count
// - 1 (with their mirrors len/2 - k), twiddles cw[i], sw[i] for k = k0 + i; `edges` adds k = 0 and
// k = len/4, which need none.
inline void Stage(float* x, int n, int len, int k0, int count, const float* cw, const float* sw,
                  bool edges) {
    const int h = len / 2;
    const int q = h / 2;
    for (int b = 0; b < n; b += len) {
        float* __restrict e = x + b;
        float* __restrict o = x + b + h;
        if (edges) {
            float u = e[0], v = o[0];
            e[0] = u + v;
            o[0] = u - v;
            u = e[q], v = o[q];
            e[q] = u + v;
            o[q] = u - v;
        }
        int i = 0;
#if defined(__SSE2__)
        // Four k at a time; the mirrors h - k run backwards, so their vectors are reversed. The
        // same multiplications and additions as the scalar loop: identical bits.
        for (; i + 4 <= count; i += 4) {
            const int k = k0 + i;
            const int j = h - k - 3;
            const __m128 c = _mm_loadu_ps(cw + i);
            const __m128 s = _mm_loadu_ps(sw + i);
            const __m128 ok = _mm_loadu_ps(o + k);
            const __m128 oj = Reverse(_mm_loadu_ps(o + j));
            const __m128 t1 = _mm_add_ps(_mm_mul_ps(c, ok), _mm_mul_ps(s, oj));
            const __m128 t2 = _mm_sub_ps(_mm_mul_ps(s, ok), _mm_mul_ps(c, oj));
            const __m128 ek = _mm_loadu_ps(e + k);
            const __m128 ej = Reverse(_mm_loadu_ps(e + j));
            _mm_storeu_ps(e + k, _mm_add_ps(ek, t1));
            _mm_storeu_ps(o + k, _mm_sub_ps(ek, t1));
            _mm_storeu_ps(e + j, Reverse(_mm_add_ps(ej, t2)));
            _mm_storeu_ps(o + j, Reverse(_mm_sub_ps(ej, t2)));
        }
#endif
        for (; i < count; ++i) {
            const int k = k0 + i;
            const int j = h - k;
            const float c = cw[i];
            const float s = sw[i];
            const float t1 = c * o[k] + s * o[j];
            const float t2 = s * o[k] - c * o[j];
            const float ek = e[k];
            const float ej = e[j];
            e[k] = ek + t1;
            o[k] = ek - t1;
            e[j] = ej + t2;
            o[j] = ej - t2;
        }
    }
}

constexpr float kHalfRoot2 = 0.70710678118654752f;

// Lengths 2, 4 and 8 on 8 values.
inline void Eight(float* y) {
    const float a0 = y[0] + y[1], a1 = y[0] - y[1], a2 = y[2] + y[3], a3 = y[2] - y[3];
    const float a4 = y[4] + y[5], a5 = y[4] - y[5], a6 = y[6] + y[7], a7 = y[6] - y[7];
    const float e0 = a0 + a2, e1 = a1 + a3, e2 = a0 - a2, e3 = a1 - a3;
    const float o0 = a4 + a6, o1 = a5 + a7, o2 = a4 - a6, o3 = a5 - a7;
    // Length 8: k = 1 and its mirror 3 use cos = sin = 1/sqrt(2); k = 2 has cos 0, sin 1.
    const float t1 = kHalfRoot2 * (o1 + o3);
    const float t2 = kHalfRoot2 * (o1 - o3);
    y[0] = e0 + o0;
    y[4] = e0 - o0;
    y[2] = e2 + o2;
    y[6] = e2 - o2;
    y[1] = e1 + t1;
    y[5] = e1 - t1;
    y[3] = e3 + t2;
    y[7] = e3 - t2;
}

// The butterfly of k and its mirror j; `plain` for k = 0 and k = L/4 (sum and difference).
inline void Butterfly(float* e, float* o, int k, int j, float c, float s, bool plain) {
    if (plain) {
        const float u = e[k], v = o[k];
        e[k] = u + v;
        o[k] = u - v;
        return;
    }
    const float t1 = c * o[k] + s * o[j];
    const float t2 = s * o[k] - c * o[j];
    const float ek = e[k];
    const float ej = e[j];
    e[k] = ek + t1;
    o[k] = ek - t1;
    e[j] = ej + t2;
    o[j] = ej - t2;
}

// Decimation in time: after the bit reversal each block of length L holds the transforms of its
// two halves E and O, and H[k] = E[k] + cos(2 pi k / L) O[k] + sin(2 pi k / L) O[L/2 - k].
// Lengths 2 to 16 on 16 values in bit-reversed order.
inline void Sixteen(float* y) {
    constexpr float kC1 = 0.92387953251128674f;  // cos(2 pi / 16)
    constexpr float kS1 = 0.38268343236508978f;  // sin(2 pi / 16)
    float* e = y;
    float* o = y + 8;
    Eight(e);
    Eight(o);
    Butterfly(e, o, 0, 0, 1.0f, 0.0f, true);
    Butterfly(e, o, 1, 7, kC1, kS1, false);
    Butterfly(e, o, 2, 6, kHalfRoot2, kHalfRoot2, false);
    Butterfly(e, o, 3, 5, kS1, kC1, false);
    Butterfly(e, o, 4, 4, 0.0f, 1.0f, true);
}

int Log2(int n) {
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    return bits;
}

void Transform(float* x, int n) {
    if (n <= 8) {
        // The bit reversals of 8 and 4 points are fixed swaps.
        if (n == 8) {
            std::swap(x[1], x[4]);
            std::swap(x[3], x[6]);
            Eight(x);
            return;
        }
        std::swap(x[1], x[2]);
        const float a0 = x[0] + x[1], a1 = x[0] - x[1], a2 = x[2] + x[3], a3 = x[2] - x[3];
        x[0] = a0 + a2;
        x[2] = a0 - a2;
        x[1] = a1 + a3;
        x[3] = a1 - a3;
        return;
    }
    // Up to kGatherLength points the bit reversal is a gather from a stack copy, folded into the
    // first pass: index 16 c + t reversed is rev(t) * n / 16 + rev(c).
    constexpr int kGatherLength = 4096;
    constexpr int kReversed4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    if (n <= kGatherLength) {
        float src[kGatherLength];
        std::memcpy(src, x, sizeof(float) * static_cast<size_t>(n));
        const int high_bits = Log2(n) - 4;
        const int stride = n / 16;
        for (int b = 0; b < n; b += 16) {
            const int base = high_bits
                                 ? static_cast<int>(Reversed32(static_cast<uint32_t>(b >> 4)) >>
                                                    (32 - high_bits))
                                 : 0;
            float* y = x + b;
            for (int t = 0; t < 16; ++t) y[t] = src[base + kReversed4[t] * stride];
            Sixteen(y);
        }
    } else {
        BitReverse(x, n);
        for (int b = 0; b < n; b += 16) Sixteen(x + b);
    }
    const TwiddleTable& table = Twiddles(n);
    for (int len = 32; len <= n; len <<= 1) {
        if (len <= kTableLength) {
            const size_t offset = TwiddleOffset(len);
            Stage(x, n, len, 1, len / 4 - 1, table.cos + offset, table.sin + offset, true);
            continue;
        }
        // Beyond the table: twiddles by a double-precision rotation, a few at a time on the stack.
        const int q = len / 4;
        const double cd = std::cos(2.0 * M_PI / len);
        const double sd = std::sin(2.0 * M_PI / len);
        double cr = 1.0, sr = 0.0;
        constexpr int kChunk = 256;
        float cw[kChunk], sw[kChunk];
        for (int k0 = 1; k0 < q; k0 += kChunk) {
            const int count = std::min(kChunk, q - k0);
            for (int i = 0; i < count; ++i) {
                const double next = cr * cd - sr * sd;
                sr = sr * cd + cr * sd;
                cr = next;
                cw[i] = static_cast<float>(cr);
                sw[i] = static_cast<float>(sr);
            }
            Stage(x, n, len, k0, count, cw, sw, k0 == 1);
        }
    }
}

}  // namespace
}  // namespace hartley_detail

void fht_transform(float* x, int n) {
    if (hartley_detail::Check("fht_transform", n, x, x)) hartley_detail::Transform(x, n);
}

void fht_realfft(int n, float* x) {
    if (!hartley_detail::Check("fht_realfft", n, x, x)) return;
    hartley_detail::Transform(x, n);
    for (int i = 1, j = n - 1; i < j; ++i, --j) {
        const float a = x[i];
        const float b = x[j];
        x[i] = (a + b) * 0.5f;
        x[j] = (a - b) * 0.5f;
    }
}

void fht_realifft(int n, float* x) {
    if (!hartley_detail::Check("fht_realifft", n, x, x)) return;
    for (int i = 1, j = n - 1; i < j; ++i, --j) {
        const float a = x[i];
        const float b = x[j];
        x[i] = a + b;
        x[j] = a - b;
    }
    hartley_detail::Transform(x, n);
}

void fht_fft(int n, float* re, float* im) {
    if (!hartley_detail::Check("fht_fft", n, re, im)) return;
    for (int i = 1, j = n - 1; i < j; ++i, --j) {
        const float q = re[i] + re[j];
        const float r = re[i] - re[j];
        const float s = im[i] + im[j];
        const float t = im[i] - im[j];
        re[i] = (q + t) * 0.5f;
        re[j] = (q - t) * 0.5f;
        im[i] = (s - r) * 0.5f;
        im[j] = (s + r) * 0.5f;
    }
    hartley_detail::Transform(re, n);
    hartley_detail::Transform(im, n);
}

void fht_ifft(int n, float* re, float* im) {
    if (!hartley_detail::Check("fht_ifft", n, re, im)) return;
    hartley_detail::Transform(re, n);
    hartley_detail::Transform(im, n);
    for (int i = 1, j = n - 1; i < j; ++i, --j) {
        const float q = re[i] + re[j];
        const float r = re[i] - re[j];
        const float s = im[i] + im[j];
        const float t = im[i] - im[j];
        im[i] = (s + r) * 0.5f;
        im[j] = (s - r) * 0.5f;
        re[i] = (q - t) * 0.5f;
        re[j] = (q + t) * 0.5f;
    }
}

fft_memory* fft_con(int n) {
    if (!hartley_detail::ValidLength(n)) {
        AEM_LOG(hartley_detail::kSource, "fft_con: bad size %d\n", n);
        return nullptr;
    }
    // calloc/free pair: fft_des releases both.
    auto* mem = static_cast<fft_memory*>(std::calloc(1, sizeof(fft_memory)));
    float* work = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    if (!mem || !work) {
        AEM_LOG(hartley_detail::kSource, "fft_con: out of memory for %d points\n", n);
        std::free(work);
        std::free(mem);
        return nullptr;
    }
    mem->size = n;
    mem->bins = n / 2 + 1;
    mem->work = work;
    return mem;
}

void fft_des(fft_memory* mem) {
    if (!mem) return;
    std::free(mem->work);
    std::free(mem);
}

int fft_forward(fft_memory* mem, const float* in, float* re, float* im) {
    if (!mem || !mem->work || !hartley_detail::ValidLength(mem->size) || !in || !re || !im) {
        AEM_LOG(hartley_detail::kSource, "fft_forward: bad arguments mem=%p\n",
                static_cast<void*>(mem));
        return -1;
    }
    const int n = mem->size;
    float* x = mem->work;
    std::memcpy(x, in, sizeof(float) * static_cast<size_t>(n));
    fht_realfft(n, x);
    for (int k = 0; k <= n / 2; ++k) re[k] = x[k];
    im[0] = 0.0f;
    for (int k = 1; k < n / 2; ++k) im[k] = x[n - k];
    im[n / 2] = 0.0f;
    return 0;
}

int fft_inverse(fft_memory* mem, const float* re, const float* im, float* out) {
    if (!mem || !mem->work || !hartley_detail::ValidLength(mem->size) || !re || !im || !out) {
        AEM_LOG(hartley_detail::kSource, "fft_inverse: bad arguments mem=%p\n",
                static_cast<void*>(mem));
        return -1;
    }
    const int n = mem->size;
    float* x = mem->work;
    for (int k = 0; k <= n / 2; ++k) x[k] = re[k];
    for (int k = 1; k < n / 2; ++k) x[n - k] = im[k];
    fht_realifft(n, x);
    std::memcpy(out, x, sizeof(float) * static_cast<size_t>(n));
    return 0;
}

}  // namespace zanfo_aem
