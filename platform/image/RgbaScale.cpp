#include "platform/image/RgbaScale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// The taps of one output position: `count` weights from source index `first` on (edges folded
// onto the first and last source pixels), summing to kWeightOne.
struct ScaleTaps {
    int first = 0;
    int count = 0;
    size_t offset = 0;  // into ScaleFilter::weights
};

struct ScaleFilter {
    std::vector<ScaleTaps> taps;
    std::vector<int32_t> weights;
};

ScaleFilter MakeScaleFilter(int src, int dst) {
    ScaleFilter filter;
    filter.taps.resize(dst);
    const double ratio = double(src) / dst;
    const double support = std::max(1.0, ratio);
    std::vector<double> w;
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(src - 1, int(std::ceil(centre + support)));
        w.assign(hi - lo + 1, 0.0);
        double sum = 0;
        // Taps beyond the edges repeat the edge pixel.
        const int reachLo = int(std::floor(centre - support));
        const int reachHi = int(std::ceil(centre + support));
        for (int j = reachLo; j <= reachHi; ++j) {
            const double weight = 1.0 - std::abs(j + 0.5 - centre) / support;
            if (weight <= 0) continue;
            w[std::clamp(j, lo, hi) - lo] += weight;
            sum += weight;
        }
        ScaleTaps& t = filter.taps[i];
        t.first = lo;
        t.count = hi - lo + 1;
        t.offset = filter.weights.size();
        int32_t total = 0;
        size_t largest = 0;
        for (int k = 0; k < t.count; ++k) {
            const auto fixed = int32_t(std::lround(w[k] / sum * kWeightOne));
            filter.weights.push_back(fixed);
            total += fixed;
            if (fixed > filter.weights[t.offset + largest]) largest = k;
        }
        // Rounding leftovers go to the largest weight, so that flat areas stay exact.
        filter.weights[t.offset + largest] += kWeightOne - total;
    }
    return filter;
}

// acc[b] += wa * a[b] + wb * b[b] over `bytes` bytes (weights below 2^15).
void AccumulateRowPair(uint32_t* acc, const uint8_t* a, const uint8_t* b, uint32_t wa, uint32_t wb,
                       size_t bytes) {
    size_t i = 0;
#if defined(__SSE2__)
    // Bytes of the two rows interleaved as 16-bit pairs, against (wa, wb) pairs: one madd gives
    // four sums of two products.
    const __m128i weights = _mm_set1_epi32(int32_t(wa | (wb << 16)));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = _mm_unpacklo_epi8(ra, rb);  // a0 b0 a1 b1 ... a7 b7
        const __m128i hi = _mm_unpackhi_epi8(ra, rb);
        const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights);
        const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights);
        const __m128i p2 = _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights);
        const __m128i p3 = _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights);
        __m128i* out = reinterpret_cast<__m128i*>(acc + i);
        _mm_storeu_si128(out + 0, _mm_add_epi32(_mm_loadu_si128(out + 0), p0));
        _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), p1));
        _mm_storeu_si128(out + 2, _mm_add_epi32(_mm_loadu_si128(out + 2), p2));
        _mm_storeu_si128(out + 3, _mm_add_epi32(_mm_loadu_si128(out + 3), p3));
    }
#endif
    for (; i < bytes; ++i) acc[i] += wa * a[i] + wb * b[i];
}

}  // namespace

bool ScaleRgbaBilinear(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight,
                       uint8_t* dst, size_t dstStride, int dstWidth, int dstHeight) {
    if (!src || !dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 ||
        srcStride < size_t(srcWidth) * 4 || dstStride < size_t(dstWidth) * 4) {
        return false;
    }
    const ScaleFilter vertical = MakeScaleFilter(srcHeight, dstHeight);
    const ScaleFilter horizontal = MakeScaleFilter(srcWidth, dstWidth);
    const size_t rowBytes = size_t(srcWidth) * 4;
    std::vector<uint32_t> sums(rowBytes);
    std::vector<uint16_t> row(rowBytes);  // 8 fractional bits
    for (int y = 0; y < dstHeight; ++y) {
        const ScaleTaps& vt = vertical.taps[y];
        std::fill(sums.begin(), sums.end(), 0u);
        // Rows in pairs; an odd last row pairs with itself at weight 0.
        for (int k = 0; k < vt.count; k += 2) {
            const int next = std::min(k + 1, vt.count - 1);
            const uint32_t wa = uint32_t(vertical.weights[vt.offset + k]);
            const uint32_t wb = next == k ? 0u : uint32_t(vertical.weights[vt.offset + next]);
            if (wa == 0 && wb == 0) continue;
            AccumulateRowPair(sums.data(), src + size_t(vt.first + k) * srcStride,
                              src + size_t(vt.first + next) * srcStride, wa, wb, rowBytes);
        }
        for (size_t b = 0; b < rowBytes; ++b) row[b] = uint16_t((sums[b] + 32) >> 6);

        uint8_t* out = dst + size_t(y) * dstStride;
        for (int x = 0; x < dstWidth; ++x) {
            const ScaleTaps& ht = horizontal.taps[x];
            const int32_t* weights = &horizontal.weights[ht.offset];
            const uint16_t* in = &row[size_t(ht.first) * 4];
            uint32_t acc[4] = {1u << 21, 1u << 21, 1u << 21, 1u << 21};
            for (int k = 0; k < ht.count; ++k, in += 4) {
                const uint32_t weight = uint32_t(weights[k]);
                acc[0] += weight * in[0];
                acc[1] += weight * in[1];
                acc[2] += weight * in[2];
                acc[3] += weight * in[3];
            }
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t(std::min(acc[c] >> 22, 255u));
        }
    }
    return true;
}

}  // namespace platform
