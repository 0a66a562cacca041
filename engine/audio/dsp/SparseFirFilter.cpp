/*
 * Convolves blocks of floats with a short list of evenly spaced taps, carrying the newest input
 * samples from one call to the next. SparseFir_Create sizes that history to the longest tap delay
 * and hands ownership to the caller, who ends it with SparseFir_Destroy. SparseFir_Filter computes
 * the first outputs from history and block together, the rest from the block alone, and replaces
 * the history last, because the outputs still need the old one.
 */
#include "engine/audio/dsp/SparseFirFilter.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace {

constexpr const char* kFirSource = "sparse_fir_filter";

// Four floats in one register. Lane-wise arithmetic gives the scalar code's bits.
using FirLanes = float __attribute__((vector_size(16)));

// memcpy lets the load start at an address that is not 16-byte aligned, as in + i - d often is.
inline FirLanes LoadFir(const float* p) {
    FirLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

SparseFir* SparseFir_Create(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                            size_t offset) {
    // The count must be known to be at least 1 before the state is sized, since num_nonzero_coeffs
    // - 1 would wrap around for 0.
    APM_CHECK_OP(kFirSource, 29, "num_nonzero_coeffs >= 1", num_nonzero_coeffs, >=, size_t{1});
    APM_CHECK_OP(kFirSource, 30, "sparsity >= 1", sparsity, >=, size_t{1});
    if (!nonzero_coeffs) {
        APM_LOG(kFirSource, "SparseFir_Create: no coefficients (%p)\n",
                static_cast<const void*>(nonzero_coeffs));
        return nullptr;
    }
    auto filter = std::make_unique<SparseFir>();
    filter->sparsity = sparsity;
    filter->offset = offset;
    filter->nonzero_coeffs.assign(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs);
    // Four coefficients with sparsity 4 and offset 3 need 4 * 3 + 3 = 15 samples. The zeros stand
    // for silence before the first block.
    filter->state.assign(sparsity * (num_nonzero_coeffs - 1) + offset, 0.0f);
    return filter.release();
}

void SparseFir_Filter(SparseFir* filter, const float* in, size_t length, float* out) {
    if (!filter || ((!in || !out) && length > 0)) {
        APM_LOG(kFirSource, "SparseFir_Filter: bad arguments filter=%p in=%p out=%p\n",
                static_cast<void*>(filter), static_cast<const void*>(in), static_cast<void*>(out));
        return;
    }
    const size_t m = filter->nonzero_coeffs.size();
    const size_t s = filter->sparsity;
    const size_t d = filter->offset;
    const float* coeff = filter->nonzero_coeffs.data();
    float* state = filter->state.data();
    const size_t state_size = filter->state.size();
    // Outputs before `full` reach back into the state; from `full` on every tap reads the
    // block. Both sum the taps in order from 0.
    const size_t full = std::min(length, state_size);
    for (size_t i = 0; i < full; ++i) {
        float sum = 0.0f;
        size_t j = 0;
        for (; j < m && i >= j * s + d; ++j) sum += in[i - j * s - d] * coeff[j];
        // A negative block position p maps to state[state_size + p]. In the 15-sample case, i = 2
        // and j = 1 ask for position 2 - 7 = -5, and 2 + 2 * 4 = 10 is that slot.
        for (; j < m; ++j) sum += state[i + (m - j - 1) * s] * coeff[j];
        out[i] = sum;
    }
    if (m == 4) {
        // The filter bank's shape, with the taps in registers.
        const float c0 = coeff[0], c1 = coeff[1], c2 = coeff[2], c3 = coeff[3];
        // d3 equals state_size, so from i = full on even the oldest tap stays inside the block.
        const size_t d1 = s + d, d2 = 2 * s + d, d3 = 3 * s + d;
        size_t i = full;
        for (; i + 4 <= length; i += 4) {
            // The leading 0.0f matches the starting sum of the scalar loops; without it, a sum of
            // negative zeros would keep its sign and differ in bits.
            const FirLanes y = 0.0f + LoadFir(in + i - d) * c0 + LoadFir(in + i - d1) * c1 +
                               LoadFir(in + i - d2) * c2 + LoadFir(in + i - d3) * c3;
            std::memcpy(out + i, &y, sizeof y);
        }
        for (; i < length; ++i)
            out[i] = 0.0f + in[i - d] * c0 + in[i - d1] * c1 + in[i - d2] * c2 + in[i - d3] * c3;
    } else {
        for (size_t i = full; i < length; ++i) {
            float sum = 0.0f;
            for (size_t j = 0; j < m; ++j) sum += in[i - j * s - d] * coeff[j];
            out[i] = sum;
        }
    }
    // A single coefficient at offset 0 looks at no past input, so there is nothing to store.
    if (state_size == 0) return;
    if (length >= state_size) {
        std::copy(in + length - state_size, in + length, state);
    } else {
        // With 15 stored samples and a block of 10, the newest 5 move to the front and the block
        // fills slots 5 to 14. Copying forward suits this overlap, as the destination lies before
        // the source.
        std::copy(state + length, state + state_size, state);
        std::copy(in, in + length, state + state_size - length);
    }
}

void SparseFir_Destroy(SparseFir* filter) {
    // The temporary owner deletes the filter on leaving the scope; a null pointer does nothing.
    std::unique_ptr<SparseFir> owned(filter);
}

}  // namespace zanfo_apm
