#pragma once
// A FIR filter whose non-zero coefficients sit `sparsity` samples apart, the first at a delay of
// `offset` samples: coefficient j acts at delay j * sparsity + offset. The last input samples
// are kept between calls, so consecutive blocks filter as one signal.
// Creation checks "num_nonzero_coeffs >= 1" and "sparsity >= 1" (fatal report of
// RunTimeChecks.h from "sparse_fir_filter", lines 29 and 30). Filtering never allocates; a call
// with a null pointer logs one line and writes nothing.
// Thread contract: one owner, one thread at a time.

#include <cstddef>
#include <memory>
#include <vector>

namespace zanfo_apm {

struct SparseFir {
    size_t sparsity = 1;
    size_t offset = 0;
    std::vector<float> nonzero_coeffs;
    // sparsity * (num_nonzero_coeffs - 1) + offset samples, oldest first.
    std::vector<float> state;
};

SparseFir* SparseFir_Create(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                            size_t offset);
// out[i] = sum over j of coeff[j] * x[i - j * sparsity - offset]; in and out may not overlap.
void SparseFir_Filter(SparseFir* filter, const float* in, size_t length, float* out);
void SparseFir_Destroy(SparseFir* filter);

struct SparseFirDeleter {
    void operator()(SparseFir* filter) const { SparseFir_Destroy(filter); }
};
using SparseFirPtr = std::unique_ptr<SparseFir, SparseFirDeleter>;

}  // namespace zanfo_apm
