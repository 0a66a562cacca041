/*
 * Resamples 4-byte pixels with a tent filter in fixed point, and can produce just a window of the
 * scaled picture. scale fetches one table of taps per axis from a small cache, then for each
 * output row blends the source rows into sums_, narrows them to 16 bits in row_ and blends those
 * across into the destination. The tables depend on the full sizes only, so a window holds the
 * same pixels as that region of the whole result. The cache and scratch rows are members, so calls
 * on one object must not overlap.
 */
#include "platform/image/ContentScaler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace content_scaler_detail {

// Weights are fractions of 16384. That keeps them inside a signed 16-bit lane, and a full column
// sum, 255 * 16384, well inside 32 bits.
constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// acc[i] += wa * a[i] + wb * b[i] over `bytes` bytes (weights below 2^15).
void AccumulateRowPair(uint32_t* acc, const uint8_t* a, const uint8_t* b, uint32_t wa, uint32_t wb,
                       size_t bytes) {
    size_t i = 0;
#if defined(__SSE2__)
    // Each 32-bit lane holds wa in its low half and wb in its high half. Once the bytes of a and b
    // are interleaved and widened to 16 bits, one multiply-add yields wa * a + wb * b: 10 and 20
    // with weights 12288 and 4096 give 204800, which is 12.5 * 16384.
    const __m128i weights = _mm_set1_epi32(int32_t(wa | (wb << 16)));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = _mm_unpacklo_epi8(ra, rb);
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
    // Handles the last bytes short of 16, or the whole row when SSE2 is not available.
    for (; i < bytes; ++i) acc[i] += wa * a[i] + wb * b[i];
}

}  // namespace content_scaler_detail

namespace csd = content_scaler_detail;

// Returns the taps for scaling src pixels to dst, reusing a slot with the same pair or refilling
// the least recently used one. The reference stays good only until a later call refills that slot.
const ContentScaler::Filter& ContentScaler::filter(int src, int dst) {
    ++clock_;
    Filter* slot = &filters_[0];
    for (Filter& f : filters_) {
        if (f.src == src && f.dst == dst) {
            f.lastUse = clock_;
            return f;
        }
        if (f.lastUse < slot->lastUse) slot = &f;
    }
    Filter& f = *slot;
    f.src = src;
    f.dst = dst;
    f.lastUse = clock_;
    f.taps.resize(size_t(dst));
    f.weights.clear();
    const double ratio = double(src) / dst;
    // Shrinking widens the tent to cover all source pixels that fall into an output pixel;
    // enlarging keeps a radius of 1, which is linear interpolation. At equal sizes each pixel
    // takes its own source pixel with full weight.
    const double support = std::max(1.0, ratio);
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        const int reachLo = int(std::floor(centre - support));
        const int reachHi = int(std::ceil(centre + support));
        const int lo = std::max(0, reachLo);
        const int hi = std::min(src - 1, reachHi);
        w_.assign(size_t(hi - lo + 1), 0.0);
        double sum = 0;
        for (int j = reachLo; j <= reachHi; ++j) {  // taps past the edges repeat the edge pixel
            const double weight = 1.0 - std::abs(j + 0.5 - centre) / support;
            if (weight <= 0) continue;
            // For 4 pixels shrunk to 2, output 0 has centre 1 and support 2. Taps -1 to 2 weigh
            // 0.25, 0.75, 0.75 and 0.25; the first folds onto pixel 0, giving 1, 0.75, 0.25 and 0.
            // Divided by the sum of 2 they become 8192, 6144, 2048 and 0. Some pixel centre lies
            // within half a pixel, so the sum is never zero.
            w_[size_t(std::clamp(j, lo, hi) - lo)] += weight;
            sum += weight;
        }
        Taps& t = f.taps[size_t(i)];
        t.first = lo;
        t.count = hi - lo + 1;
        t.offset = f.weights.size();
        int32_t total = 0;
        size_t largest = 0;
        for (int k = 0; k < t.count; ++k) {
            const auto fixed = int32_t(std::lround(w_[size_t(k)] / sum * csd::kWeightOne));
            f.weights.push_back(fixed);
            total += fixed;
            // For 3 pixels shrunk to 1 the weights are equal and round to 5461 each, 16383 in
            // total; the first then receives the missing 1.
            if (fixed > f.weights[t.offset + largest]) largest = size_t(k);
        }
        // Rounding leftovers go to the largest weight, so that flat areas stay exact.
        f.weights[t.offset + largest] += csd::kWeightOne - total;
    }
    return f;
}

bool ContentScaler::scale(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, int dw,
                          int dh, int wx, int wy, int ww, int wh, uint8_t* dst, size_t dstStride) {
    // The window is tested as wx > dw - ww because wx + ww could overflow. Strides are compared
    // after the widths are known to be positive, so the casts to size_t cannot wrap.
    if (!src || !dst || srcWidth < 1 || srcHeight < 1 || srcWidth > kMaxSide ||
        srcHeight > kMaxSide || dw < 1 || dh < 1 || dw > kMaxSide || dh > kMaxSide || ww < 1 ||
        wh < 1 || wx < 0 || wy < 0 || wx > dw - ww || wy > dh - wh ||
        srcStride < size_t(srcWidth) * 4 || dstStride < size_t(ww) * 4) {
        return false;
    }
    // The second lookup never evicts the first: that one is the most recently used.
    const Filter& horizontal = filter(srcWidth, dw);
    const Filter& vertical = filter(srcHeight, dh);
    // The source columns the window's taps reach.
    const Taps& left = horizontal.taps[size_t(wx)];
    const Taps& right = horizontal.taps[size_t(wx + ww - 1)];
    // Tap ranges move only to the right as x grows, so the first and last columns of the window
    // bound all those between them.
    const int c0 = left.first;
    const int c1 = right.first + right.count;
    const size_t bytes = size_t(c1 - c0) * 4;
    sums_.resize(bytes);
    row_.resize(bytes);
    for (int y = wy; y < wy + wh; ++y) {
        const Taps& vt = vertical.taps[size_t(y)];
        std::fill(sums_.begin(), sums_.end(), 0u);
        for (int k = 0; k < vt.count; k += 2) {  // rows in pairs; an odd last one weighs 0 twice
            // Capped so that an odd last row is paired with itself and no row past the taps is
            // addressed.
            const int next = std::min(k + 1, vt.count - 1);
            const auto wa = uint32_t(vertical.weights[vt.offset + size_t(k)]);
            const uint32_t wb =
                next == k ? 0u : uint32_t(vertical.weights[vt.offset + size_t(next)]);
            if (wa == 0 && wb == 0) continue;
            csd::AccumulateRowPair(
                sums_.data(), src + size_t(vt.first + k) * srcStride + size_t(c0) * 4,
                src + size_t(vt.first + next) * srcStride + size_t(c0) * 4, wa, wb, bytes);
        }
        // Dropping 6 of the 14 weight bits with rounding leaves 8 fraction bits. The largest
        // value, 255 * 256 = 65280, still fits 16 bits.
        for (size_t b = 0; b < bytes; ++b) row_[b] = uint16_t((sums_[b] + 32) >> 6);
        uint8_t* out = dst + size_t(y - wy) * dstStride;
        for (int x = wx; x < wx + ww; ++x, out += 4) {
            const Taps& ht = horizontal.taps[size_t(x)];
            const int32_t* weights = &horizontal.weights[ht.offset];
            const uint16_t* in = &row_[size_t(ht.first - c0) * 4];
            // The sums carry 8 fraction bits from row_ and 14 from the weights, 22 in all, so
            // starting at half of that unit rounds the final shift to nearest.
            uint32_t acc[4] = {1u << 21, 1u << 21, 1u << 21, 1u << 21};
            for (int k = 0; k < ht.count; ++k, in += 4) {
                const auto weight = uint32_t(weights[k]);
                acc[0] += weight * in[0];
                acc[1] += weight * in[1];
                acc[2] += weight * in[2];
                acc[3] += weight * in[3];
            }
            for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::min(acc[c] >> 22, 255u));
        }
    }
    return true;
}

}  // namespace platform
