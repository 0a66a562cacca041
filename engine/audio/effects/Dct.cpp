#include "engine/audio/effects/Dct.h"

#include <cmath>
#include <new>

#include "engine/audio/dsp/AemLog.h"

namespace zanfo_aem {

namespace dct_detail {

constexpr const char* kSource = "voicechanger";
constexpr int kMaxInputs = 65536;

// Eight partial sums, so that the compiler can keep them in vector lanes.
float Dot(const float* a, const float* b, int n) {
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l) lanes[l] += a[i + l] * b[i + l];
    float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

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
            rows[static_cast<size_t>(n) * M + k] = c;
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
    for (int k = 0; k < ctx->coefs; ++k)
        out[k] = ctx->scale * dct_detail::Dot(ctx->cols.data() + static_cast<size_t>(k) * K, in, K);
    return 0;
}

int idct(const dct_context* ctx, float* out, const float* in) {
    if (!dct_detail::Ready(ctx, out, in, "idct")) return -1;
    const int M = ctx->coefs;
    for (int n = 0; n < ctx->inputs; ++n)
        out[n] = ctx->scale * dct_detail::Dot(ctx->rows.data() + static_cast<size_t>(n) * M, in, M);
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
