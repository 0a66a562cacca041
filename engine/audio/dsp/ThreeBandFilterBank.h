#pragma once
// Splits a full-band signal into three bands of equal width, each decimated by 3 (at 48 kHz: 480
// samples into 0-8, 8-16 and 16-24 kHz bands of 160 samples at 16 kHz), and merges three bands
// back. Twelve 4-tap sparse FIR prototypes per direction with a cosine modulation; filter states
// carry over from frame to frame. Samples are floats in 16-bit scale.
// A frame length that is not a multiple of 3, or that differs from the bank's, stops the process
// with the fatal report of RunTimeChecks.h ("checks" / "three_band_filter_bank"). A null pointer
// logs one line and writes nothing. Analysis and synthesis never allocate.
// Thread contract: one owner, one thread at a time; one bank per channel.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/audio/dsp/SparseFirFilter.h"

namespace zanfo_apm {

constexpr size_t kNumBands = 3;

struct ThreeBandBank {
    std::vector<float> in_buffer_;   // length / 3
    std::vector<float> out_buffer_;  // length / 3
    std::array<SparseFirPtr, 12> analysis_filters;
    std::array<SparseFirPtr, 12> synthesis_filters;
    float modulation[12][kNumBands] = {};
};

// A bank for frames of `length` samples (a multiple of 3), every state at zero.
ThreeBandBank* ThreeBandBank_Create(size_t length);
// out[0..2] receive length / 3 samples each.
void ThreeBandBank_Analysis(ThreeBandBank* bank, const float* in, size_t length, float* const* out);
// in[0..2] hold split_length samples each; out receives 3 * split_length samples.
void ThreeBandBank_Synthesis(ThreeBandBank* bank, const float* const* in, size_t split_length,
                             float* out);
void ThreeBandBank_Destroy(ThreeBandBank* bank);

struct ThreeBandBankDeleter {
    void operator()(ThreeBandBank* bank) const { ThreeBandBank_Destroy(bank); }
};
using ThreeBandBankPtr = std::unique_ptr<ThreeBandBank, ThreeBandBankDeleter>;

}  // namespace zanfo_apm
