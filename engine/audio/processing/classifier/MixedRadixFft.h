#pragma once
// A mixed-radix complex FFT for lengths whose prime factors are 2, 3 and 5: decimation in time
// with radix-4, 2, 3 and 5 butterflies in single precision, a precomputed digit-reversal table,
// and the forward transform scaled by 1/N. Forward only.
//
// Factorisation: radix 4 first, then 2, 3, 5 (a lone 2 among several 4s moves to the second
// stage), the stages reversed so that the largest odd radix runs first: 480 gives 5, 3, 4, 2, 4
// with remaining lengths 96, 32, 8, 4, 1; 256 gives 4, 4, 4, 4. A length with a prime factor
// above 5 is refused.
// Ownership: kfft_alloc / kfft_alloc_twiddles make a set-up, kfft_free releases it (KfftPtr for
// C++ owners). A set-up built in caller memory (lenmem given) owns its tables but not itself:
// kfft_free then releases the tables and leaves the memory to the caller. A set-up that shares
// another's twiddles must not outlive it.
// Thread contract: a set-up is read-only after allocation and may serve any number of threads.
// No transform allocates. Allocation failures return null with nothing left allocated.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zanfo_apm {

struct KfftCpx {
    float r;
    float i;
};

constexpr int kKfftMaxFactors = 8;

struct KfftState {
    int32_t nfft;
    float scale;                           // 1 / nfft
    int32_t shift;                         // -1: owns its twiddles; s: shares those of nfft << s
    int16_t factors[2 * kKfftMaxFactors];  // (radix, remaining length) pairs, first stage first
    int16_t* bitrev;                       // nfft entries: output position of each input index
    const KfftCpx* twiddles;               // e^(-2 pi i k / N) for the owner's N
    int32_t placed;                        // 1 when the state lives in caller memory
};

// The general set-up. With lenmem: a size query when mem is null or *lenmem is too small (sets
// *lenmem, returns null), else the state is built in mem and *lenmem set to its size. With base:
// shares base's twiddles, which needs nfft << s == base->nfft for some s in 0..31. Null for a
// refused length or base, a size query, or an allocation failure.
KfftState* kfft_alloc_twiddles(int32_t nfft, void* mem, size_t* lenmem, const KfftState* base);

// kfft_alloc_twiddles(nfft, nullptr, nullptr, nullptr).
KfftState* kfft_alloc(int32_t nfft);

// Releases the tables the state owns and, unless it lives in caller memory, the state. Null is
// ignored.
void kfft_free(KfftState* st);

// out[k] = (1/N) sum_n in[n] e^(-2 pi i k n / N); in and out must not overlap. Null arguments are
// ignored.
void kfft_forward(const KfftState* st, const KfftCpx* in, KfftCpx* out);

struct KfftDeleter {
    void operator()(KfftState* st) const { kfft_free(st); }
};
using KfftPtr = std::unique_ptr<KfftState, KfftDeleter>;

}  // namespace zanfo_apm
