#include "renderer/nodes/LutCpuTable.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

constexpr int kCubeSide = 64;
constexpr int kTile = 64;
constexpr int kTilesPerRow = 8;
// Steps between neighbouring cube entries along red, green and blue.
constexpr int32_t kStepG = kCubeSide;
constexpr int32_t kStepB = kCubeSide * kCubeSide;

// floor(x / 255) for x = 63 c of an 8-bit c, without a division.
constexpr int32_t Div255(int32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

constexpr bool Div255Exact() {
    for (int32_t c = 0; c < 256; ++c) {
        if (Div255(63 * c) != 63 * c / 255) return false;
    }
    return true;
}
static_assert(Div255Exact());

// The table's value of one channel (at bit `shift` of the entries) in 1 / 255 of a level.
[[gnu::always_inline]] inline int32_t Weighted(uint32_t e0, uint32_t e1, uint32_t e2, uint32_t e3,
                                               int32_t w0, int32_t w1, int32_t w2, int32_t w3,
                                               int shift) {
    return w0 * int32_t((e0 >> shift) & 255u) + w1 * int32_t((e1 >> shift) & 255u) +
           w2 * int32_t((e2 >> shift) & 255u) + w3 * int32_t((e3 >> shift) & 255u);
}

// round(c + k (table - c)) as an 8-bit level, for a table value of `sum` / 255 levels.
[[gnu::always_inline]] inline uint32_t Mixed(int32_t c, int32_t sum, float k) {
    const float level = (float(c) + 0.5f) + k * (float(sum) * (1.0f / 255.0f) - float(c));
    return uint32_t(int32_t(level));
}

// The GLES 3 program's lookUpTable over `count` pixels; see the header.
void Recolour(const uint32_t* __restrict cube, uint32_t* __restrict pixels, int count, float k) {
    for (int i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        const int32_t r = int32_t(p & 255u), g = int32_t((p >> 8) & 255u),
                      b = int32_t((p >> 16) & 255u);
        // c * 63 / 255 = base + f / 255, base at most 62 (c = 255 takes f = 255).
        const int32_t baseR = std::min(Div255(63 * r), 62), baseG = std::min(Div255(63 * g), 62),
                      baseB = std::min(Div255(63 * b), 62);
        const int32_t fr = 63 * r - 255 * baseR, fg = 63 * g - 255 * baseG,
                      fb = 63 * b - 255 * baseB;
        const int32_t hi = std::max(fr, std::max(fg, fb));
        const int32_t lo = std::min(fr, std::min(fg, fb));
        const int32_t mid = fr + fg + fb - hi - lo;
        const int32_t at = baseR + kStepG * baseG + kStepB * baseB;
        // The corners after the base: every channel at the highest fraction, then every channel
        // above the lowest (ties pick corners whose weights are zero, as the program's step()).
        const int32_t a = (fr >= hi ? 1 : 0) + (fg >= hi ? kStepG : 0) + (fb >= hi ? kStepB : 0);
        const int32_t c = (fr > lo ? 1 : 0) + (fg > lo ? kStepG : 0) + (fb > lo ? kStepB : 0);
        const uint32_t e0 = cube[at], e1 = cube[at + a], e2 = cube[at + c],
                       e3 = cube[at + 1 + kStepG + kStepB];
        const int32_t w0 = 255 - hi, w1 = hi - mid, w2 = mid - lo, w3 = lo;
        const uint32_t outR = Mixed(r, Weighted(e0, e1, e2, e3, w0, w1, w2, w3, 0), k);
        const uint32_t outG = Mixed(g, Weighted(e0, e1, e2, e3, w0, w1, w2, w3, 8), k);
        const uint32_t outB = Mixed(b, Weighted(e0, e1, e2, e3, w0, w1, w2, w3, 16), k);
        pixels[i] = outR | outG << 8 | outB << 16 | (p & 0xff000000u);
    }
}

#if defined(__x86_64__)
#define LUT_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// c * 63 = base * 255 + f, base at most 62: f, and the base at `base`.
LUT_AVX2 __m256i Split(__m256i c, __m256i* base) {
    const __m256i x = _mm256_sub_epi32(_mm256_slli_epi32(c, 6), c);
    const __m256i quotient = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1)), _mm256_srli_epi32(x, 8)), 8);
    *base = _mm256_min_epi32(quotient, _mm256_set1_epi32(62));
    return _mm256_sub_epi32(x, _mm256_sub_epi32(_mm256_slli_epi32(*base, 8), *base));
}

// round(c + k (sum / 255 - c)) of one channel.
LUT_AVX2 __m256i Mix(__m256i c, __m256i sum, __m256 k) {
    const __m256 colour = _mm256_cvtepi32_ps(c);
    const __m256 table = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(1.0f / 255.0f));
    // The plain loop's operations in its order (no fused multiply-add): the same results.
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(colour, _mm256_set1_ps(0.5f)),
                                             _mm256_mul_ps(k, _mm256_sub_ps(table, colour))));
}

// The channel at bit `shift` of entries x and y as 16-bit pairs, x's in the low half.
template <int kShift>
LUT_AVX2 __m256i Pair(__m256i x, __m256i y) {
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i low = _mm256_and_si256(_mm256_srli_epi32(x, kShift), byte);
    const __m256i high = kShift <= 16 ? _mm256_slli_epi32(y, 16 - kShift) : y;
    return _mm256_or_si256(low, _mm256_and_si256(high, _mm256_set1_epi32(0xff0000)));
}

// One channel's weighted sum: two 16-bit multiply-adds (entries and weights stay below 256).
template <int kShift>
LUT_AVX2 __m256i Sum(__m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i w01, __m256i w23) {
    return _mm256_add_epi32(_mm256_madd_epi16(Pair<kShift>(e0, e1), w01),
                            _mm256_madd_epi16(Pair<kShift>(e2, e3), w23));
}

// The corner step of the channels whose fraction passes `mask`.
LUT_AVX2 __m256i Steps(__m256i maskR, __m256i maskG, __m256i maskB) {
    return _mm256_add_epi32(_mm256_and_si256(maskR, _mm256_set1_epi32(1)),
                            _mm256_add_epi32(_mm256_and_si256(maskG, _mm256_set1_epi32(kStepG)),
                                             _mm256_and_si256(maskB, _mm256_set1_epi32(kStepB))));
}

// The entries at eight indices. Scalar loads: the gather instruction was slower on the processors
// measured.
LUT_AVX2 __m256i Entries(const uint32_t* cube, __m256i index) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    return _mm256_setr_epi32(int32_t(cube[at[0]]), int32_t(cube[at[1]]), int32_t(cube[at[2]]),
                             int32_t(cube[at[3]]), int32_t(cube[at[4]]), int32_t(cube[at[5]]),
                             int32_t(cube[at[6]]), int32_t(cube[at[7]]));
}

// Recolour eight pixels at a time; the rest goes to Recolour.
[[gnu::target("avx2")]] void RecolourAvx2(const uint32_t* cube, uint32_t* pixels, int count,
                                          float intensity) {
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xff000000u));
    const __m256i far = _mm256_set1_epi32(1 + kStepG + kStepB);
    const __m256 k = _mm256_set1_ps(intensity);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i r = _mm256_and_si256(p, byte);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
        __m256i baseR, baseG, baseB;
        const __m256i fr = Split(r, &baseR), fg = Split(g, &baseG), fb = Split(b, &baseB);
        const __m256i hi = _mm256_max_epi32(fr, _mm256_max_epi32(fg, fb));
        const __m256i lo = _mm256_min_epi32(fr, _mm256_min_epi32(fg, fb));
        const __m256i mid = _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)),
                                             _mm256_add_epi32(hi, lo));
        const __m256i at = _mm256_add_epi32(
            baseR, _mm256_add_epi32(_mm256_slli_epi32(baseG, 6), _mm256_slli_epi32(baseB, 12)));
        // Channels at the highest fraction (f >= hi is f == hi), then those above the lowest.
        const __m256i a = Steps(_mm256_cmpeq_epi32(fr, hi), _mm256_cmpeq_epi32(fg, hi),
                                _mm256_cmpeq_epi32(fb, hi));
        const __m256i c = Steps(_mm256_cmpgt_epi32(fr, lo), _mm256_cmpgt_epi32(fg, lo),
                                _mm256_cmpgt_epi32(fb, lo));
        const __m256i e0 = Entries(cube, at);
        const __m256i e1 = Entries(cube, _mm256_add_epi32(at, a));
        const __m256i e2 = Entries(cube, _mm256_add_epi32(at, c));
        const __m256i e3 = Entries(cube, _mm256_add_epi32(at, far));
        // Weights (255 - hi, hi - mid) and (mid - lo, lo) as 16-bit pairs.
        const __m256i w01 = _mm256_or_si256(_mm256_sub_epi32(byte, hi),
                                            _mm256_slli_epi32(_mm256_sub_epi32(hi, mid), 16));
        const __m256i w23 = _mm256_or_si256(_mm256_sub_epi32(mid, lo), _mm256_slli_epi32(lo, 16));
        const __m256i outR = Mix(r, Sum<0>(e0, e1, e2, e3, w01, w23), k);
        const __m256i outG = Mix(g, Sum<8>(e0, e1, e2, e3, w01, w23), k);
        const __m256i outB = Mix(b, Sum<16>(e0, e1, e2, e3, w01, w23), k);
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(outR, _mm256_slli_epi32(outG, 8)),
            _mm256_or_si256(_mm256_slli_epi32(outB, 16), _mm256_and_si256(p, alpha)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i), out);
    }
    Recolour(cube, pixels + i, count - i, intensity);
}
#undef LUT_AVX2

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

std::optional<LutCpuTable> LutCpuTable::FromRgba(const uint8_t* pixels, uint32_t width,
                                                 uint32_t height, uint32_t stride) {
    if (!pixels || width != kSide || height != kSide || stride < kSide * 4) {
        TOLM_LOG(kLogError)
        ("look-up table %ux%u (row %u bytes) is not a %ux%u RGBA picture", width, height, stride,
         kSide, kSide);
        return std::nullopt;
    }
    LutCpuTable table;
    table.cube_.resize(size_t(kCubeSide) * kCubeSide * kCubeSide);
    for (int b = 0; b < kCubeSide; ++b) {
        const int x0 = (b % kTilesPerRow) * kTile, y0 = (b / kTilesPerRow) * kTile;
        for (int g = 0; g < kCubeSide; ++g) {
            const uint8_t* row = pixels + size_t(y0 + g) * stride + size_t(x0) * 4;
            uint32_t* out = table.cube_.data() + size_t(kStepB * b + kStepG * g);
            for (int r = 0; r < kCubeSide; ++r) {
                const uint8_t* px = row + size_t(r) * 4;
                out[r] = uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
            }
        }
    }
    return table;
}

void LutCpuTable::Apply(uint32_t* pixels, int count, float intensity) const {
    if (!pixels || count <= 0) return;
    const float k = std::isnan(intensity) ? 0.0f : std::clamp(intensity, 0.0f, 1.0f);
#if defined(__x86_64__)
    if (HasAvx2()) {
        RecolourAvx2(cube_.data(), pixels, count, k);
        return;
    }
#endif
    Recolour(cube_.data(), pixels, count, k);
}

void LutCpuTable::ApplyPlain(uint32_t* pixels, int count, float intensity) const {
    if (!pixels || count <= 0) return;
    const float k = std::isnan(intensity) ? 0.0f : std::clamp(intensity, 0.0f, 1.0f);
    Recolour(cube_.data(), pixels, count, k);
}

}  // namespace tolm
