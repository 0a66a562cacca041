#include "engine/audio/effects/Dct.h"

#include <cmath>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"

namespace zanfo_aem {

namespace dct_detail {

constexpr const char* kSource = "voicechanger";
constexpr int kMaxInputs = 65536;

// Eight partial sums, so that they fit vector lanes, then one fixed order of adding them up.
float Finish(const float* lanes, const float* a, const float* b, int i, int n) {
    float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

#if defined(__x86_64__)
// The same sums in one AVX register: lane l adds the same products in the same order.
[[gnu::target("avx")]] float DotAvx(const float* a, const float* b, int n) {
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    float lanes[8];
    _mm256_storeu_ps(lanes, acc);
    return Finish(lanes, a, b, i, n);
}
#endif

float Dot(const float* a, const float* b, int n, bool vector) {
#if defined(__x86_64__)
    if (vector) return DotAvx(a, b, n);
#endif
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += a[i + l] * b[i + l];
    return Finish(lanes, a, b, i, n);
}

// Where rows keeps c[n][k] (see dct_context).
size_t RowIndex(int n, int k, int K, int M) {
    const int full = K - K % 8;
    if (n >= full) return static_cast<size_t>(n) * M + k;
    return static_cast<size_t>(n - n % 8) * M + 8 * static_cast<size_t>(k) + n % 8;
}

// Dot over a row of eight-wide blocks (a[8 i] is the i-th value), with Dot's arithmetic.
float DotEveryEighth(const float* a, const float* b, int n) {
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += a[8 * (i + l)] * b[i + l];
    float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i) sum += a[8 * i] * b[i];
    return sum;
}

#if defined(__x86_64__)
// idct for the eight outputs of block `block` at once, one per lane: each output gets Dot's
// eight partial sums, the same products in the same order, and Dot's adding up.
[[gnu::target("avx")]] void IdctEight(const dct_context* ctx, float* out, const float* in,
                                      int block) {
    const int M = ctx->coefs;
    const float* c = ctx->rows.data() + static_cast<size_t>(block) * 8 * M;
    __m256 p[8];
    for (__m256& v : p) v = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= M; k += 8) {
        for (int l = 0; l < 8; ++l) {
            const __m256 v = _mm256_loadu_ps(c + 8 * (k + l));
            p[l] = _mm256_add_ps(p[l], _mm256_mul_ps(v, _mm256_set1_ps(in[k + l])));
        }
    }
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[4]), _mm256_add_ps(p[1], p[5])),
                               _mm256_add_ps(_mm256_add_ps(p[2], p[6]), _mm256_add_ps(p[3], p[7])));
    for (; k < M; ++k)
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(c + 8 * k), _mm256_set1_ps(in[k])));
    _mm256_storeu_ps(out + 8 * block, _mm256_mul_ps(_mm256_set1_ps(ctx->scale), sum));
}
#endif

bool Ready(const dct_context* ctx, const float* out, const float* in, const char* name) {
    if (!ctx || !out || !in || ctx->inputs < 1 || ctx->coefs < 1 ||
        ctx->rows.size() != static_cast<size_t>(ctx->inputs) * ctx->coefs) {
        AEM_LOG(kSource, "%s: bad arguments ctx=%p out=%p in=%p\n", name,
                static_cast<const void*>(ctx), static_cast<const void*>(out),
                static_cast<const void*>(in));
        return false;
    }
    return true;
}

}  // namespace dct_detail

int dctCreate(dct_context* ctx, int K, int M) {
    using dct_detail::kSource;
    if (!ctx || K < 1 || K > dct_detail::kMaxInputs || M < 1 || M > K) {
        AEM_LOG(kSource, "dctCreate: refused ctx=%p K=%d M=%d\n", static_cast<void*>(ctx), K, M);
        return -1;
    }
    const size_t count = static_cast<size_t>(K) * static_cast<size_t>(M);
    std::vector<float> rows, cols;
    try {
        rows.resize(count);
        cols.resize(count);
    } catch (const std::bad_alloc&) {
        AEM_LOG(kSource, "dctCreate: no memory for K=%d M=%d\n", K, M);
        return -1;
    }
    for (int n = 0; n < K; ++n) {
        for (int k = 0; k < M; ++k) {
            float c = static_cast<float>(std::cos(k * (n + 0.5) * 3.1415926 / K));
            if (k == 0) c *= 0.70710677f;
            rows[dct_detail::RowIndex(n, k, K, M)] = c;
            cols[static_cast<size_t>(k) * K + n] = c;
        }
    }
    ctx->inputs = K;
    ctx->coefs = M;
    ctx->scale = std::sqrt(2.0f / static_cast<float>(K));
    ctx->rows = std::move(rows);
    ctx->cols = std::move(cols);
    return 0;
}

int dct(const dct_context* ctx, float* out, const float* in) {
    if (!dct_detail::Ready(ctx, out, in, "dct")) return -1;
    const int K = ctx->inputs;
    const bool lanes = EffectLanes();
    for (int k = 0; k < ctx->coefs; ++k)
        out[k] = ctx->scale *
                 dct_detail::Dot(ctx->cols.data() + static_cast<size_t>(k) * K, in, K, lanes);
    return 0;
}

int idct(const dct_context* ctx, float* out, const float* in) {
    if (!dct_detail::Ready(ctx, out, in, "idct")) return -1;
    const int K = ctx->inputs, M = ctx->coefs;
    const int full = K - K % 8;
    int n = 0;
    const bool lanes = EffectLanes();
#if defined(__x86_64__)
    if (lanes)
        for (; n < full; n += 8) dct_detail::IdctEight(ctx, out, in, n / 8);
#endif
    for (; n < full; ++n) {
        const float* row = ctx->rows.data() + dct_detail::RowIndex(n, 0, K, M);
        out[n] = ctx->scale * dct_detail::DotEveryEighth(row, in, M);
    }
    for (; n < K; ++n)
        out[n] = ctx->scale *
                 dct_detail::Dot(ctx->rows.data() + dct_detail::RowIndex(n, 0, K, M), in, M, lanes);
    return 0;
}

void dctDestroy(dct_context* ctx) {
    if (!ctx) return;
    std::vector<float>().swap(ctx->rows);
    std::vector<float>().swap(ctx->cols);
    ctx->inputs = 0;
    ctx->coefs = 0;
    ctx->scale = 0.0f;
}

}  // namespace zanfo_aem
