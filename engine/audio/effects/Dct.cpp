#include "engine/audio/effects/Dct.h"

#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/audio/dsp/AemLog.h"
#include "engine/audio/effects/EffectLanes.h"

namespace zanfo_aem {

struct dct_matrices {
    int32_t inputs = 0;  // K
    int32_t coefs = 0;   // M
    // c[n][k] for the inverse, eight outputs side by side: for n below K8 = K - K % 8 at
    // (n - n % 8) M + 8 k + n % 8, the last K % 8 outputs row by row at K8 M + (n - K8) M + k.
    std::unique_ptr<float[]> rows;
    std::unique_ptr<float[]> cols;  // c[n][k] at k * K + n
    std::once_flag filled;          // rows and cols hold their values once it has run
};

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

// Where rows keeps c[n][k] (see dct_matrices).
size_t RowIndex(int n, int k, int K, int M) {
    const int full = K - K % 8;
    if (n >= full) return static_cast<size_t>(n) * M + k;
    return static_cast<size_t>(n - n % 8) * M + 8 * static_cast<size_t>(k) + n % 8;
}

// c[n][k] into both matrices.
void Fill(dct_matrices* m) {
    const int K = m->inputs, M = m->coefs;
    float* rows = m->rows.get();
    float* cols = m->cols.get();
    for (int n = 0; n < K; ++n) {
        for (int k = 0; k < M; ++k) {
            float c = static_cast<float>(std::cos(k * (n + 0.5) * 3.1415926 / K));
            if (k == 0) c *= 0.70710677f;
            rows[RowIndex(n, k, K, M)] = c;
            cols[static_cast<size_t>(k) * K + n] = c;
        }
    }
}

// The context's matrices, filled.
const dct_matrices& Filled(const dct_context* ctx) {
    dct_matrices* m = ctx->matrices.get();
    std::call_once(m->filled, Fill, m);
    return *m;
}

// The matrices in use, one pair per K and M; a pair is freed with its last context.
struct Shared {
    std::mutex lock;
    std::map<std::pair<int, int>, std::weak_ptr<dct_matrices>> pairs;
};

Shared& SharedMatrices() {
    static Shared shared;
    return shared;
}

// The pair for K and M, allocated (not filled) when none is in use; null (or std::bad_alloc from
// the bookkeeping) when memory is short.
std::shared_ptr<dct_matrices> Matrices(int K, int M) {
    Shared& shared = SharedMatrices();
    const std::lock_guard<std::mutex> hold(shared.lock);
    std::weak_ptr<dct_matrices>& slot = shared.pairs[{K, M}];
    if (std::shared_ptr<dct_matrices> m = slot.lock()) return m;
    for (auto it = shared.pairs.begin(); it != shared.pairs.end();)
        it = it->second.expired() && &it->second != &slot ? shared.pairs.erase(it) : std::next(it);
    const size_t count = static_cast<size_t>(K) * static_cast<size_t>(M);
    // Left unfilled: fresh memory of a large pair is not touched before a transform needs it.
    std::shared_ptr<dct_matrices> m(new (std::nothrow) dct_matrices);
    if (!m) return nullptr;
    m->inputs = K;
    m->coefs = M;
    m->rows.reset(new (std::nothrow) float[count]);
    m->cols.reset(new (std::nothrow) float[count]);
    if (!m->rows || !m->cols) return nullptr;
    slot = m;
    return m;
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
[[gnu::target("avx")]] void IdctEight(const dct_context* ctx, const float* rows, float* out,
                                      const float* in, int block) {
    const int M = ctx->coefs;
    const float* c = rows + static_cast<size_t>(block) * 8 * M;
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
    if (!ctx || !out || !in || ctx->inputs < 1 || ctx->coefs < 1 || !ctx->matrices ||
        ctx->matrices->inputs != ctx->inputs || ctx->matrices->coefs != ctx->coefs) {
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
    std::shared_ptr<dct_matrices> matrices;
    try {
        matrices = dct_detail::Matrices(K, M);
    } catch (const std::bad_alloc&) {
        matrices.reset();
    }
    if (!matrices) {
        AEM_LOG(kSource, "dctCreate: no memory for K=%d M=%d\n", K, M);
        return -1;
    }
    ctx->inputs = K;
    ctx->coefs = M;
    ctx->scale = std::sqrt(2.0f / static_cast<float>(K));
    ctx->matrices = std::move(matrices);
    return 0;
}

int dct(const dct_context* ctx, float* out, const float* in) {
    if (!dct_detail::Ready(ctx, out, in, "dct")) return -1;
    const int K = ctx->inputs;
    const bool lanes = EffectLanes();
    const float* cols = dct_detail::Filled(ctx).cols.get();
    for (int k = 0; k < ctx->coefs; ++k)
        out[k] = ctx->scale * dct_detail::Dot(cols + static_cast<size_t>(k) * K, in, K, lanes);
    return 0;
}

int idct(const dct_context* ctx, float* out, const float* in) {
    if (!dct_detail::Ready(ctx, out, in, "idct")) return -1;
    const int K = ctx->inputs, M = ctx->coefs;
    const int full = K - K % 8;
    int n = 0;
    const bool lanes = EffectLanes();
    const float* rows = dct_detail::Filled(ctx).rows.get();
#if defined(__x86_64__)
    if (lanes)
        for (; n < full; n += 8) dct_detail::IdctEight(ctx, rows, out, in, n / 8);
#endif
    for (; n < full; ++n) {
        const float* row = rows + dct_detail::RowIndex(n, 0, K, M);
        out[n] = ctx->scale * dct_detail::DotEveryEighth(row, in, M);
    }
    for (; n < K; ++n)
        out[n] =
            ctx->scale * dct_detail::Dot(rows + dct_detail::RowIndex(n, 0, K, M), in, M, lanes);
    return 0;
}

void dctDestroy(dct_context* ctx) {
    if (!ctx) return;
    ctx->matrices.reset();
    ctx->inputs = 0;
    ctx->coefs = 0;
    ctx->scale = 0.0f;
}

size_t dctBytes(const dct_context* ctx) {
    if (!ctx || !ctx->matrices) return 0;
    return 2 * static_cast<size_t>(ctx->inputs) * static_cast<size_t>(ctx->coefs) * sizeof(float);
}

}  // namespace zanfo_aem
