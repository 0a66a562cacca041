/*
 * Splits a frame into three decimated bands and rebuilds it, with twelve sparse filters per
 * direction. Filter f serves polyphase branch f % 3, and row f of the modulation table holds its
 * weight for each band. Analysis filters first and then spreads each result over the bands;
 * synthesis mixes the bands first and then filters. Both directions use the bank's two scratch
 * buffers but have filter states of their own, so their calls may alternate but must not overlap
 * in time.
 */
#include "engine/audio/dsp/ThreeBandFilterBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/RunTimeChecks.h"

namespace zanfo_apm {

namespace {

constexpr const char* kBankSource = "three_band_filter_bank";
constexpr size_t kSparsity = 4;
constexpr size_t kNumCoeffs = 4;
constexpr size_t kNumFilters = kSparsity * kNumBands;

// The prototype lowpass split into its 12 polyphase components, 4 non-zero taps each.
constexpr float kLowpassCoeffs[kNumFilters][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
    {-0.00173287f, -0.01585778f, +0.14989004f, +0.00994113f},
    {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
    {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
    {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
    {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
    {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
    {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
    {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
    {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
    {+0.00994113f, +0.14989004f, -0.01585778f, -0.00173287f},
    {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f},
};

// Four floats in one register. Lane-wise arithmetic gives the scalar code's bits.
using BandLanes = float __attribute__((vector_size(16)));

// memcpy allows any address, where a direct BandLanes access would need a multiple of 16, which
// callers' buffers do not promise.
inline BandLanes LoadBand(const float* p) {
    BandLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreBand(float* p, BandLanes v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

ThreeBandBank* ThreeBandBank_Create(size_t length) {
    const size_t split = CheckedDivExact(length, kNumBands);
    auto bank = std::make_unique<ThreeBandBank>();
    bank->in_buffer_.assign(split, 0.0f);
    bank->out_buffer_.assign(split, 0.0f);
    for (size_t i = 0; i < kSparsity; ++i) {
        for (size_t j = 0; j < kNumBands; ++j) {
            const size_t f = i * kNumBands + j;
            bank->analysis_filters[f].reset(
                SparseFir_Create(kLowpassCoeffs[f], kNumCoeffs, kSparsity, i));
            bank->synthesis_filters[f].reset(
                SparseFir_Create(kLowpassCoeffs[f], kNumCoeffs, kSparsity, i));
        }
    }
    for (size_t i = 0; i < kNumFilters; ++i) {
        for (size_t j = 0; j < kNumBands; ++j) {
            // The weight is 2 * cos(2 * pi * f * (2j + 1) / 12) for filter f and band j. Filter 2
            // and band 1 give 2 * cos(pi) = -2, and filter 0 gives 2 for each band.
            const float odd = static_cast<float>(2 * j + 1);
            bank->modulation[i][j] = static_cast<float>(
                2.0 * std::cos(6.2831852 * static_cast<double>(i) * odd / kNumFilters));
        }
    }
    // Up to here the unique_ptr frees a half-built bank if an allocation throws; from here the
    // caller owns it and must end it with ThreeBandBank_Destroy.
    return bank.release();
}

void ThreeBandBank_Analysis(ThreeBandBank* bank, const float* in, size_t length,
                            float* const* out) {
    if (!bank || !in || !out || !out[0] || !out[1] || !out[2]) {
        APM_LOG(kBankSource, "ThreeBandBank_Analysis: bad arguments bank=%p in=%p out=%p\n",
                static_cast<void*>(bank), static_cast<const void*>(in),
                static_cast<const void*>(out));
        return;
    }
    APM_CHECK_OP(kBankSource, __LINE__,
                 "in_buffer_.size() == zanfo_apm::CheckedDivExact(length, kNumBands)",
                 bank->in_buffer_.size(), ==, zanfo_apm::CheckedDivExact(length, kNumBands));
    const size_t n = bank->in_buffer_.size();
    float* in_buffer = bank->in_buffer_.data();
    float* out_buffer = bank->out_buffer_.data();
    // Each band is a sum over all twelve filters, so it must start at zero. The clearing comes
    // before in is read, so in must not share memory with the bands.
    for (size_t b = 0; b < kNumBands; ++b) std::fill(out[b], out[b] + n, 0.0f);
    for (size_t i = 0; i < kNumBands; ++i) {
        // Branch i takes every third sample, counted back from the end of each triple: branch 0
        // reads in[2], in[5] and so on, branch 2 reads in[0], in[3] and so on. The branch's four
        // filters read the same buffer, so it is filled once.
        for (size_t k = 0; k < n; ++k) in_buffer[k] = in[kNumBands * k + kNumBands - 1 - i];
        for (size_t j = 0; j < kSparsity; ++j) {
            const size_t f = i + j * kNumBands;
            SparseFir_Filter(bank->analysis_filters[f].get(), in_buffer, n, out_buffer);
            const float g0 = bank->modulation[f][0], g1 = bank->modulation[f][1],
                        g2 = bank->modulation[f][2];
            float* band0 = out[0];
            float* band1 = out[1];
            float* band2 = out[2];
            size_t k = 0;
            for (; k + 4 <= n; k += 4) {
                const BandLanes v = LoadBand(out_buffer + k);
                StoreBand(band0 + k, LoadBand(band0 + k) + g0 * v);
                StoreBand(band1 + k, LoadBand(band1 + k) + g1 * v);
                StoreBand(band2 + k, LoadBand(band2 + k) + g2 * v);
            }
            for (; k < n; ++k) {
                const float v = out_buffer[k];
                band0[k] += g0 * v;
                band1[k] += g1 * v;
                band2[k] += g2 * v;
            }
        }
    }
}

void ThreeBandBank_Synthesis(ThreeBandBank* bank, const float* const* in, size_t split_length,
                             float* out) {
    if (!bank || !in || !in[0] || !in[1] || !in[2] || !out) {
        APM_LOG(kBankSource, "ThreeBandBank_Synthesis: bad arguments bank=%p in=%p out=%p\n",
                static_cast<void*>(bank), static_cast<const void*>(in), static_cast<void*>(out));
        return;
    }
    APM_CHECK_OP(kBankSource, __LINE__, "in_buffer_.size() == split_length",
                 bank->in_buffer_.size(), ==, split_length);
    const size_t n = split_length;
    float* in_buffer = bank->in_buffer_.data();
    float* out_buffer = bank->out_buffer_.data();
    std::fill(out, out + kNumBands * n, 0.0f);
    for (size_t i = 0; i < kNumBands; ++i) {
        for (size_t j = 0; j < kSparsity; ++j) {
            const size_t f = i + j * kNumBands;
            const float m0 = bank->modulation[f][0], m1 = bank->modulation[f][1],
                        m2 = bank->modulation[f][2];
            const float* band0 = in[0];
            const float* band1 = in[1];
            const float* band2 = in[2];
            size_t k = 0;
            // The weights change with each filter, so in_buffer is refilled in the inner loop,
            // unlike in analysis. The leading 0.0f turns a sum of negative zeros into plus zero,
            // and the scalar tail keeps the same order of additions.
            for (; k + 4 <= n; k += 4)
                StoreBand(in_buffer + k, 0.0f + m0 * LoadBand(band0 + k) +
                                             m1 * LoadBand(band1 + k) + m2 * LoadBand(band2 + k));
            for (; k < n; ++k) in_buffer[k] = 0.0f + m0 * band0[k] + m1 * band1[k] + m2 * band2[k];
            SparseFir_Filter(bank->synthesis_filters[f].get(), in_buffer, n, out_buffer);
            // Branch i fills every third output from i, so i = 1 and k = 2 add to out[7]. The
            // factor 3 makes up for the level lost when a band is spread over three times as many
            // samples.
            for (size_t k = 0; k < n; ++k) out[i + kNumBands * k] += kNumBands * out_buffer[k];
        }
    }
}

void ThreeBandBank_Destroy(ThreeBandBank* bank) {
    // A null bank is a no-op. The pointer type matters: ThreeBandBankPtr would call this function
    // again from its deleter.
    std::unique_ptr<ThreeBandBank> owned(bank);
}

}  // namespace zanfo_apm
