#pragma once
// The voice changer's orthonormal DCT-II of K inputs truncated to M coefficients, and its inverse
// from those M coefficients, as two K x M single-precision matrix products:
//   c[n][k] = cos(k (n + 0.5) 3.1415926 / K) (double, stored as float), column k = 0 times
//   0.70710677; dct: out[k] = sqrt(2/K) sum_{n<K} in[n] c[n][k] for k < M;
//   idct: out[n] = sqrt(2/K) sum_{k<M} in[k] c[n][k] for n < K.
// The matrix is kept row by row and as its transpose so that both directions read contiguous
// memory. Contexts of the same K and M share one pair of matrices, process-wide: dctCreate
// allocates them (or joins the pair in use), and the first transform to need them fills them,
// once, whichever thread gets there first; the last context to let go frees them. Messages go
// through AEM_LOG (source "voicechanger").
// Ownership: the caller owns the context record; dctDestroy (or the record's end) lets go of the
// matrices. Thread contract: one owner, one thread at a time per context; contexts may run on
// different threads. Only dctCreate allocates.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zanfo_aem {

// c[n][k] twice (defined in Dct.cpp): for the inverse, eight outputs side by side, and for the
// forward transform, column by column.
struct dct_matrices;

struct dct_context {
    int32_t inputs = 0;                      // K
    int32_t coefs = 0;                       // M, 1 .. K
    float scale = 0.0f;                      // sqrt(2/K) in single precision
    std::shared_ptr<dct_matrices> matrices;  // shared by the contexts of this K and M
};

// Fills ctx for K inputs and M coefficients (1 <= M <= K <= 65536). 0, or -1 (logged, ctx
// unchanged) for a null context, sizes off those limits or short memory.
int dctCreate(dct_context* ctx, int K, int M);
// out[0 .. M) from in[0 .. K). 0, or -1 (logged) for null arguments or a context not created.
int dct(const dct_context* ctx, float* out, const float* in);
// out[0 .. K) from in[0 .. M). 0, or -1 (logged) as dct. in and out must not overlap.
int idct(const dct_context* ctx, float* out, const float* in);
// Lets go of the matrices and clears the sizes; null is ignored.
void dctDestroy(dct_context* ctx);
// Bytes of the matrices the context uses (0 for null or a context not created).
size_t dctBytes(const dct_context* ctx);

}  // namespace zanfo_aem
