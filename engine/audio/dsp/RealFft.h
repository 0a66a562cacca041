#pragma once
// Ooura's real DFT in single precision, a forward/inverse pair over a prepared table, and four
// transforms at once in vector lanes.
//
// rdft(n, isgn >= 0, a, ip, w) replaces n real samples x by
//     a[0] = sum x_j, a[1] = sum x_j (-1)^j,
//     a[2k] = sum x_j cos(2 pi j k / n), a[2k + 1] = sum x_j sin(2 pi j k / n)   (0 < k < n/2);
// isgn < 0 inverts that layout, scaled by n/2. n is a power of two from 2 to 4096; ip holds at
// least 2 + sqrt(n / 2) entries and w n / 2 floats. The tables in ip/w are built on demand
// (ip[0] = 0 asks for a fresh build) and only read afterwards.
//
// rdft_forward writes out = rfft(x) / n packed as DC, then the real and imaginary parts of bins
// 1 .. n/2 - 1 (usual sign), then the Nyquist bin; rdft_inverse undoes it. Both work in a block
// on the caller's stack and only read the table, so one table may serve any number of threads.
// Broken limits (null pointers, a table that rdft_table_init refused) log one line and write
// nothing. No call allocates.
// Thread contract: rdft and rdft_table_init write the caller's tables (one owner at a time);
// rdft_forward and rdft_inverse only read theirs. The stage table below is immutable.

#include <cstddef>
#include <cstdint>

namespace zanfo_apm {

constexpr int32_t kFftTableMaxSize = 512;

struct FftTable {
    float scratch[kFftTableMaxSize];
    size_t ip[256];
    float w[256];  // twiddles in the first n / 4 values, the real transform's cosines next
    int32_t n;     // 0 until rdft_table_init accepted a size
};

// The four stage routines of rdft, reached through one process-wide table. The table holds the
// published routines from start-up and is never written, so concurrent transforms cannot race.
struct RdftStages {
    void (*cft1st)(size_t n, float* a, const float* w);
    void (*cftmdl)(size_t n, size_t l, float* a, const float* w);
    void (*rftfsub)(size_t n, float* a, size_t nc, const float* c);
    void (*rftbsub)(size_t n, float* a, size_t nc, const float* c);
};
const RdftStages& rdft_stages();

void rdft(size_t n, int isgn, float* a, size_t* ip, float* w);

// Prepares `table` for size n (a power of two, 2 to 512). A refused size logs one line and
// leaves table->n at 0.
void rdft_table_init(FftTable* table, int32_t n);
// n = table->n samples in, n values out; in and out may be the same array.
void rdft_forward(const FftTable* table, const float* in, float* out);
void rdft_inverse(const FftTable* table, const float* in, float* out);
// Four rdft transforms of size table->n side by side, in place: a[4 j + t] is value j of
// transform t (4 n floats). isgn as for rdft; each transform gets exactly rdft's values, in far
// less time than four rdft calls where the processor has 4-wide vectors; an array aligned to 16
// bytes is transformed where it lies, others through a copy. Only reads the table; a
// null array or a table that rdft_table_init refused logs one line and writes nothing.
void rdft_x4(const FftTable* table, int isgn, float* a);
// The gradient constraint of a partitioned-block filter on four transforms at once: out gets
// rdft_x4(+1) of rdft_x4(-1)(a) with the first n/2 values of each transform times `scale` and the
// rest 0, bit for bit, without the work on the zeroed half. a (4 n floats) is work space and
// left undefined; out (4 n floats) must not overlap it; both aligned to 16 bytes skip two copies.
// Refusals as for rdft_x4.
void rdft_x4_constrain(const FftTable* table, float* a, float* out, float scale);

}  // namespace zanfo_apm
