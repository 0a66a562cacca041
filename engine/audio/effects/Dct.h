#pragma once
// The voice changer's orthonormal DCT-II of K inputs truncated to M coefficients, and its inverse
// from those M coefficients, as two K x M single-precision matrix products:
//   c[n][k] = cos(k (n + 0.5) 3.1415926 / K) (double, stored as float), column k = 0 times
//   0.70710677; dct: out[k] = sqrt(2/K) sum_{n<K} in[n] c[n][k] for k < M;
//   idct: out[n] = sqrt(2/K) sum_{k<M} in[k] c[n][k] for n < K.
// The context keeps the matrix row by row and its transpose so that both directions read
// contiguous memory. Messages go through AEM_LOG (source "voicechanger").
// Ownership: the caller owns the context record; dctCreate allocates its matrices, dctDestroy
// (or the record's end) frees them. Thread contract: no shared state; one owner, one thread at a
// time per context. Only dctCreate allocates.

#include <cstdint>
#include <vector>

namespace zanfo_aem {

struct dct_context {
    int32_t inputs = 0;  // K
    int32_t coefs = 0;   // M, 1 .. K
    float scale = 0.0f;  // sqrt(2/K) in single precision
    // c[n][k] for the inverse, eight outputs side by side: for n below K8 = K - K % 8 at
    // (n - n % 8) M + 8 k + n % 8, the last K % 8 outputs row by row at K8 M + (n - K8) M + k.
    std::vector<float> rows;
    std::vector<float> cols;  // c[n][k] at k * K + n
};

// Fills ctx for K inputs and M coefficients (1 <= M <= K <= 65536). 0, or -1 (logged, ctx
// unchanged) for a null context, sizes off those limits or short memory.
int dctCreate(dct_context* ctx, int K, int M);
// out[0 .. M) from in[0 .. K). 0, or -1 (logged) for null arguments or a context not created.
int dct(const dct_context* ctx, float* out, const float* in);
// out[0 .. K) from in[0 .. M). 0, or -1 (logged) as dct. in and out must not overlap.
int idct(const dct_context* ctx, float* out, const float* in);
// Frees the matrices and clears the sizes; null is ignored.
void dctDestroy(dct_context* ctx);

}  // namespace zanfo_aem
