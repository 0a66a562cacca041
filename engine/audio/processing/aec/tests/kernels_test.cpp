// The canceller's spectral kernels: every SIMD set against the plain one on random spectra,
// full-scale inputs, known answers and edge cases for every set, a partitioned filter that
// identifies an echo path through each set, the process-wide table and the broken limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/SignalRoutines.h"
#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/tests/support/KernelTestData.h"

namespace zanfo_apm::aec_kernels_test {
namespace {

using aec_test::KernelSet;
using aec_test::Partitioned;
using aec_test::Spectrum;

// The largest real or imaginary part of the transform of a full-scale 256-sample block.
constexpr float kFullScaleBin = 256.0f * 32768.0f;

// Peak magnitudes for the random inputs of one run, so that the same kernel cases serve both the
// accuracy test and the overflow test.
struct Scale {
    float spectrum;  // peak of real and imaginary parts
    float power;     // peak of far powers and smoothed powers
    float filter;    // peak of filter values
    float error;     // peak of the error spectrum given to the adaptation
};
constexpr Scale kSpeech{30000.0f, 1e12f, 2.0f, 1e-3f};
// A bin with both parts at their peak has the power re^2 + im^2, hence the factor 2: 2 * 8388608^2
// is about 1.4e14. The error is given at full scale too, not limited first as it would be after
// aec_scale_error_signal.
constexpr Scale kFullScale{kFullScaleBin, 2.0f * kFullScaleBin* kFullScaleBin, 8.0f, kFullScaleBin};

// A named copy of one result array. Every kernel's results take this form, so a single loop can
// compare or check all kernels, whatever their signatures.
struct Output {
    std::string name;
    std::vector<float> values;
};
using Outputs = std::vector<Output>;

void Add(Outputs& outputs, const std::string& name, const float* values, size_t n) {
    outputs.push_back({name, std::vector<float>(values, values + n)});
}

// The far spectra lie in a ring of `count` slots. Filter partition i meets slot (newest + i)
// modulo count, so slots after `newest` hold older blocks.
struct Partitions {
    int32_t count;
    int32_t newest;
};
// Covers a ring read without wrapping (newest 0), one that wraps after the first partition (11 of
// 12), one that wraps in the middle (17 of 42), the largest count of 42, and a single partition.
constexpr Partitions kPartitionCases[] = {{12, 0}, {12, 11}, {42, 17}, {42, 41}, {1, 0}};

// One kernel run on inputs drawn from a seed; `variant` picks the parameters.
struct KernelCase {
    const char* name;
    // `variant` runs from 0 to variants - 1 and indexes a table inside the run function, so the
    // count must not exceed that table's length.
    int variants;
    // Has to draw all its inputs from `random` and nothing else: two calls with generators of
    // equal seed must see identical inputs, or the comparison of two kernel sets means nothing.
    Outputs (*run)(const AecKernels& k, const FftTable* work, std::mt19937& random, int variant,
                   const Scale& scale);
};

Outputs RunFilterFar(const AecKernels& k, const FftTable*, std::mt19937& random, int variant,
                     const Scale& scale) {
    const Partitions p = kPartitionCases[variant];
    const auto far = aec_test::RandomPartitioned(random, scale.spectrum);
    const auto filter = aec_test::RandomPartitioned(random, scale.filter);
    // The echo starts from random values, not zeros, because the kernel adds its products to what
    // is there; a kernel that overwrote the spectrum would differ.
    Spectrum echo = aec_test::RandomSpectrum(random, scale.spectrum);
    k.aec_filter_far(p.count, p.newest, far->v, filter->v, echo.v);
    Outputs out;
    Add(out, "echo re", echo.v[0], kAecBins);
    Add(out, "echo im", echo.v[1], kAecBins);
    return out;
}

Outputs RunScaleErrorSignal(const AecKernels& k, const FftTable*, std::mt19937& random, int variant,
                            const Scale& scale) {
    // Pairs of step size and limit, in the order of the kernel's last two arguments.
    const float steps[][2] = {{0.5f, 1.5e-6f}, {0.05f, 2e-6f}, {0.4f, 1e-6f}};
    float power[kAecBins];
    aec_test::RandomPowers(random, scale.power, 14.0f, power);
    // Two bins without far power, one among the bins a vector loop handles and the last one, bin
    // 128, which is left over when 129 bins are taken four at a time. Both reach the division with
    // a power of zero.
    power[5] = power[kAecBlockLength] = 0.0f;
    Spectrum error = aec_test::RandomSpectrum(random, scale.spectrum);
    k.aec_scale_error_signal(power, error.v, steps[variant][0], steps[variant][1]);
    Outputs out;
    Add(out, "error re", error.v[0], kAecBins);
    Add(out, "error im", error.v[1], kAecBins);
    return out;
}

Outputs RunFilterAdaptation(const AecKernels& k, const FftTable* work, std::mt19937& random,
                            int variant, const Scale& scale) {
    const Partitions p = kPartitionCases[variant];
    const auto far = aec_test::RandomPartitioned(random, scale.spectrum);
    const Spectrum error = aec_test::RandomSpectrum(random, scale.error);
    auto filter = std::make_unique<Partitioned>();  // zeros: the outputs are the updates
    k.aec_filter_adaptation(work, p.count, p.newest, far->v, error.v, filter->v);
    Outputs out;
    // The length is the same for every variant, so the comparison also covers values beyond the
    // partitions in use.
    Add(out, "filter re", filter->v[0], kAecPartitionFloats);
    Add(out, "filter im", filter->v[1], kAecPartitionFloats);
    return out;
}

Outputs RunSuppress(const AecKernels& k, const FftTable*, std::mt19937& random, int,
                    const Scale& scale) {
    float gain[kAecBins];
    std::uniform_real_distribution<float> g(0.0f, 1.0f);
    for (float& v : gain) v = g(random);
    Spectrum s = aec_test::RandomSpectrum(random, scale.spectrum, true);
    k.aec_suppress(gain, s.v);
    Outputs out;
    Add(out, "re", s.v[0], kAecBins);
    Add(out, "im", s.v[1], kAecBins);
    return out;
}

Outputs RunComputeCoherence(const AecKernels& k, const FftTable*, std::mt19937& random, int,
                            const Scale& scale) {
    const CoherenceState state = aec_test::RandomCoherence(random, scale.power);
    float cde[kAecBins], cxd[kAecBins];
    k.aec_compute_coherence(&state, cde, cxd);
    Outputs out;
    Add(out, "cde", cde, kAecBins);
    Add(out, "cxd", cxd, kAecBins);
    return out;
}

Outputs RunUpdateCoherenceSpectra(const AecKernels& k, const FftTable*, std::mt19937& random,
                                  int variant, const Scale& scale) {
    // (mult, extended filter, divergence state before)
    const int modes[][3] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {1, 1, 1}};
    CoherenceState state = aec_test::RandomCoherence(random, scale.power);
    const Spectrum error = aec_test::RandomSpectrum(random, scale.spectrum);
    const Spectrum near = aec_test::RandomSpectrum(random, scale.spectrum);
    const Spectrum far = aec_test::RandomSpectrum(random, scale.spectrum);
    int16_t divergence = static_cast<int16_t>(modes[variant][2]);
    // A value the kernel does not produce, so that a set which forgets to write the flag gives a
    // different output.
    int32_t extreme = -1;
    k.aec_update_coherence_spectra(modes[variant][0], modes[variant][1], error.v, near.v, far.v,
                                   &state, &divergence, &extreme);
    Outputs out;
    Add(out, "sd", state.sd, kAecBins);
    Add(out, "se", state.se, kAecBins);
    Add(out, "sx", state.sx, kAecBins);
    // Real and imaginary parts alternate for each bin here, unlike the spectra, which keep them in
    // two separate rows; hence one run of 2 * kAecBins values.
    Add(out, "sde", &state.sde[0][0], 2 * kAecBins);
    Add(out, "sxd", &state.sxd[0][0], 2 * kAecBins);
    // The integer flags are turned into floats to fit Output; such small values convert exactly.
    const float flags[] = {static_cast<float>(divergence), static_cast<float>(extreme)};
    Add(out, "flags", flags, 2);
    return out;
}

Outputs RunPartitionDelay(const AecKernels& k, const FftTable*, std::mt19937& random, int variant,
                          const Scale& scale) {
    const auto filter = aec_test::RandomPartitioned(random, scale.filter);
    // Only the count of the partition case is used, as the search runs over the filter and has no
    // ring. The kernel table therefore asks for three variants, which give 12, 12 and 42
    // partitions.
    const float index =
        static_cast<float>(k.aec_partition_delay(kPartitionCases[variant].count, filter->v));
    Outputs out;
    Add(out, "index", &index, 1);
    return out;
}

constexpr int kPartitionVariants = static_cast<int>(std::size(kPartitionCases));
// Every test that loops over the kernels takes them from here, so a new kernel needs one run
// function and one row to be compared and checked at full scale.
const KernelCase kKernels[] = {
    {"aec_filter_far", kPartitionVariants, RunFilterFar},
    {"aec_scale_error_signal", 3, RunScaleErrorSignal},
    {"aec_filter_adaptation", kPartitionVariants, RunFilterAdaptation},
    {"aec_suppress", 1, RunSuppress},
    {"aec_compute_coherence", 1, RunComputeCoherence},
    {"aec_update_coherence_spectra", 4, RunUpdateCoherenceSpectra},
    {"aec_partition_delay", 3, RunPartitionDelay},
};

// Prepares what the kernel tests share: the transform's work table, which the adaptation kernel
// needs, and the list of kernel sets this processor can run. The plain set comes first in that
// list, and the tests rely on it.
class AecKernelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rdft_table_init(&work_, kAecFftLength);
        // A fatal failure in SetUp keeps the test body from running, so no kernel is called with
        // an unprepared table.
        ASSERT_TRUE(aec_fft_work_ready(&work_));
        sets_ = aec_test::KernelSets();
    }
    FftTable work_{};
    std::vector<KernelSet> sets_;
};

TEST_F(AecKernelsTest, SimdSetsMatchThePlainKernelsOnRandomSpectra) {
    // With the plain set alone there is nothing to compare, and a skip shows that more clearly
    // than a pass would.
    if (sets_.size() < 2) GTEST_SKIP() << "no SIMD kernels on this processor";
    const AecKernels& plain = sets_[0].table;
    for (size_t s = 1; s < sets_.size(); ++s) {
        const KernelSet& set = sets_[s];
        for (const KernelCase& kernel : kKernels) {
            double worst = 0.0;
            for (int variant = 0; variant < kernel.variants; ++variant) {
                for (uint32_t seed = 1; seed <= 6; ++seed) {
                    SCOPED_TRACE(set.name + " " + kernel.name + " variant " +
                                 std::to_string(variant) + " seed " + std::to_string(seed));
                    // Two generators with one seed, since a shared one would give the second run
                    // different inputs.
                    std::mt19937 want_random(seed), got_random(seed);
                    const Outputs want = kernel.run(plain, &work_, want_random, variant, kSpeech);
                    const Outputs got = kernel.run(set.table, &work_, got_random, variant, kSpeech);
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t o = 0; o < want.size(); ++o) {
                        const auto& w = want[o].values;
                        // The difference is measured against the peak of the plain output, not
                        // value by value. A bin where large products cancel may come out near
                        // zero, and there even harmless rounding would be a large relative error.
                        const double error =
                            aec_test::PeakRelative(got[o].values.data(), w.data(), w.size(),
                                                   aec_test::Peak(w.data(), w.size()));
                        worst = std::max(worst, error);
                        EXPECT_LE(error, set.tolerance) << want[o].name;
                    }
                }
            }
            std::printf("%s %s: worst peak-relative difference %.3g\n", set.name.c_str(),
                        kernel.name, worst);
        }
    }
}

TEST_F(AecKernelsTest, FullScaleInputsGiveFiniteResults) {
    for (const KernelSet& set : sets_) {
        for (const KernelCase& kernel : kKernels) {
            for (int variant = 0; variant < kernel.variants; ++variant) {
                SCOPED_TRACE(set.name + " " + kernel.name + " variant " + std::to_string(variant));
                std::mt19937 random(77);
                // One fixed seed is enough, as the question is only whether an infinity or a NaN
                // appears, not how close the values are.
                for (const Output& o : kernel.run(set.table, &work_, random, variant, kFullScale))
                    EXPECT_TRUE(aec_test::AllFinite(o.values.data(), o.values.size())) << o.name;
            }
        }
        // Saturated squares through the transform, with no far power at all.
        SCOPED_TRACE(set.name);
        float block[kAecFftLength];
        // A square wave of 8 high and 8 low samples, so its period is 16 samples and its
        // fundamental falls into bin 256 / 16 = 16. That is why the coherences below are read at
        // bin 16, where there is certainly energy.
        for (int n = 0; n < kAecFftLength; ++n) block[n] = (n / 8) % 2 ? -32768.0f : 32767.0f;
        Spectrum x;
        ASSERT_EQ(aec_fft(&work_, block, x.v, nullptr), 0);
        // Zero far power together with the largest error makes the quotient as large as it can
        // get, which must still end in a finite, limited value.
        float no_power[kAecBins] = {};
        Spectrum e = x;
        set.table.aec_scale_error_signal(no_power, e.v, 0.5f, 1.5e-6f);
        EXPECT_TRUE(aec_test::AllFinite(&e.v[0][0], 2 * kAecBins));
        CoherenceState state{};
        int16_t divergence = 0;
        int32_t extreme = 0;
        // The state starts at zero and the same spectra go in each time, so all the smoothed
        // powers and cross powers grow by the same factor. It cancels in the coherence, which is
        // why 1 is expected however many updates have run.
        for (int i = 0; i < 50; ++i)
            set.table.aec_update_coherence_spectra(2, 0, x.v, x.v, x.v, &state, &divergence,
                                                   &extreme);
        float cde[kAecBins], cxd[kAecBins];
        set.table.aec_compute_coherence(&state, cde, cxd);
        EXPECT_TRUE(aec_test::AllFinite(cde, kAecBins));
        EXPECT_TRUE(aec_test::AllFinite(cxd, kAecBins));
        // Identical near, error and far spectra are fully coherent where they hold energy.
        EXPECT_NEAR(cde[16], 1.0f, 1e-3f);
        EXPECT_NEAR(cxd[16], 1.0f, 1e-3f);
    }
}

TEST_F(AecKernelsTest, ScaleErrorSignalLimitsToTheThresholdBeforeTheStepSize) {
    // The kernel divides the error by the far power, limits the magnitude of the quotient to the
    // threshold and only then applies the step size. For 300 + 400i at power 1e8 the quotient has
    // magnitude 5e-6, above 2e-6, so it becomes 2e-6 * (0.6 + 0.8i) and is then multiplied by
    // 0.05.
    struct Case {
        const char* name;
        float power;
        float re, im;
        float mu, threshold;
        float want_re, want_im;  // relative tolerance 1e-3
    };
    const Case cases[] = {
        // No far power: the quotient is huge, limited to the threshold in its direction.
        {"no far power", 0.0f, 3000.0f, -4000.0f, 0.5f, 1.5e-6f, 0.5f * 0.6f * 1.5e-6f,
         -0.5f * 0.8f * 1.5e-6f},
        {"below the threshold", 1e12f, 300.0f, 400.0f, 0.5f, 1.5e-6f, 0.5f * 3e-10f, 0.5f * 4e-10f},
        {"above the threshold", 1e8f, 300.0f, 400.0f, 0.05f, 2e-6f, 0.05f * 0.6f * 2e-6f,
         0.05f * 0.8f * 2e-6f},
        {"silent error", 0.0f, 0.0f, 0.0f, 0.5f, 1.5e-6f, 0.0f, 0.0f},
    };
    for (const KernelSet& set : sets_) {
        for (const Case& c : cases) {
            SCOPED_TRACE(set.name + " " + c.name);
            float power[kAecBins];
            Spectrum e;
            std::fill(power, power + kAecBins, c.power);
            std::fill(e.v[0], e.v[0] + kAecBins, c.re);
            std::fill(e.v[1], e.v[1] + kAecBins, c.im);
            set.table.aec_scale_error_signal(power, e.v, c.mu, c.threshold);
            // Every bin holds the same input, so it is enough to look at the first bins, both
            // sides of the middle and the end, and bin 128, which falls outside groups of four.
            for (int k : {0, 1, 63, 127, 128}) {
                // The tolerance shrinks with the expected value, so the silent error has to give
                // exactly zero.
                EXPECT_NEAR(e.v[0][k], c.want_re, 1e-3f * std::fabs(c.want_re)) << "bin " << k;
                EXPECT_NEAR(e.v[1][k], c.want_im, 1e-3f * std::fabs(c.want_im)) << "bin " << k;
            }
        }
    }
}

TEST_F(AecKernelsTest, PartitionDelayPicksTheFirstLargestEnergy) {
    struct Case {
        const char* name;
        int32_t partitions;
        // Each value is written to three bins of its partition, so a value of 2 means an energy of
        // 3 * 4 = 12. Partitions that are not named stay at zero.
        std::map<int, float> energies;  // partition -> value in one bin (others 0)
        int32_t want;
    };
    // On a tie the lowest partition wins, and an empty filter gives 0. In "largest in the last of
    // 12" the larger value in partition 40 must not be found, as the search ends at the given
    // count.
    const Case cases[] = {
        {"all zero", 12, {}, 0},
        {"all zero, 42", 42, {}, 0},
        {"equal largest in 3 and 7", 12, {{3, 2.0f}, {7, 2.0f}, {5, 1.0f}}, 3},
        {"largest in the last of 42", 42, {{0, 1.0f}, {41, 1.5f}}, 41},
        {"largest in the last of 12", 12, {{11, 1.0f}, {40, 9.0f}}, 11},  // 40 is past 12
        {"only partition 0", 12, {{0, 1e-3f}}, 0},
        {"one partition", 1, {{0, 5.0f}}, 0},
    };
    for (const KernelSet& set : sets_) {
        for (const Case& c : cases) {
            SCOPED_TRACE(set.name + " " + c.name);
            auto filter = std::make_unique<Partitioned>();
            for (const auto& [partition, value] : c.energies) {
                // Spread over a vector bin, bin 128 and an imaginary part.
                filter->v[0][partition * kAecBins + 9] = value;
                // Bin 128 and the imaginary row below take part so that a large partition is not
                // recognised by the real vector bins alone.
                filter->v[0][partition * kAecBins + kAecBlockLength] = value;
                filter->v[1][partition * kAecBins + 70] = value;
            }
            EXPECT_EQ(set.table.aec_partition_delay(c.partitions, filter->v), c.want);
        }
    }
}

TEST_F(AecKernelsTest, KnownProductsAndCoherences) {
    for (const KernelSet& set : sets_) {
        SCOPED_TRACE(set.name);
        // Slot pairing: with 2 partitions and newest slot 1, filter 0 meets far slot 1 and
        // filter 1 meets far slot 0: (1 + 2i)(3 + 4i) + (0 + 1i)(1 + 0i) = -5 + 11i.
        auto far = std::make_unique<Partitioned>();
        auto filter = std::make_unique<Partitioned>();
        // Slot 0 takes indexes 0 to kAecBins - 1 and slot 1 follows directly. Values not set here
        // remain zero from the allocation.
        for (int k = 0; k < kAecBins; ++k) {
            far->v[0][kAecBins + k] = 1.0f;
            far->v[1][kAecBins + k] = 2.0f;
            far->v[1][k] = 1.0f;
            filter->v[0][k] = 3.0f;
            filter->v[1][k] = 4.0f;
            filter->v[0][kAecBins + k] = 1.0f;
        }
        Spectrum echo{};
        // Only bin 0 starts at 100, so it must end at 100 - 5 = 95 while the others give the bare
        // sum of -5.
        echo.v[0][0] = 100.0f;  // accumulates onto what is there
        set.table.aec_filter_far(2, 1, far->v, filter->v, echo.v);
        for (int k : {0, 1, 64, 127, 128}) {
            EXPECT_FLOAT_EQ(echo.v[0][k], k == 0 ? 95.0f : -5.0f) << k;
            EXPECT_FLOAT_EQ(echo.v[1][k], 11.0f) << k;
        }

        float gain[kAecBins];
        Spectrum s;
        for (int k = 0; k < kAecBins; ++k) {
            // Neighbouring bins get different gains, so a vector loop that applies a gain to the
            // wrong lane shows up. Real and imaginary parts take the same gain: 8 and -6 become 4
            // and -3 at 0.5.
            gain[k] = k % 2 ? 0.0f : 0.5f;
            s.v[0][k] = 8.0f;
            s.v[1][k] = -6.0f;
        }
        set.table.aec_suppress(gain, s.v);
        for (int k : {0, 1, 127, 128}) {
            EXPECT_FLOAT_EQ(s.v[0][k], k % 2 ? 0.0f : 4.0f) << k;
            EXPECT_FLOAT_EQ(s.v[1][k], k % 2 ? 0.0f : -3.0f) << k;
        }

        // |3 + 4i|^2 / (5 * 5) = 1 and |1 + 1i|^2 / (2 * 5) = 0.2; a zero state gives 0.
        CoherenceState state{};
        for (int k = 0; k < kAecBins; ++k) {
            // Bin 40 keeps zero powers, the case of 0 / 0; the kernel has to return exactly 0
            // there and not a NaN.
            if (k == 40) continue;
            state.sde[k][0] = 3.0f;
            state.sde[k][1] = 4.0f;
            state.sxd[k][0] = 1.0f;
            state.sxd[k][1] = 1.0f;
            state.sd[k] = 5.0f;
            state.se[k] = 5.0f;
            state.sx[k] = 2.0f;
        }
        float cde[kAecBins], cxd[kAecBins];
        // The coherence is the squared magnitude of the cross power over the product of the two
        // powers: error and near for `cde`, far and near for `cxd`.
        set.table.aec_compute_coherence(&state, cde, cxd);
        for (int k : {0, 3, 127, 128}) {
            EXPECT_NEAR(cde[k], 1.0f, 1e-5f) << k;
            EXPECT_NEAR(cxd[k], 0.2f, 1e-5f) << k;
        }
        EXPECT_EQ(cde[40], 0.0f);
        EXPECT_EQ(cxd[40], 0.0f);
    }
}

TEST_F(AecKernelsTest, CoherenceSmoothingAndDivergenceFlags) {
    // From a zero state one update leaves sd = b |D|^2 and se = b |E|^2, so the flags follow
    // the ratio of the summed powers. The near power is even; the error power sits in every fifth
    // bin and bin 128, so that a sum missing a vector lane or the last bin flips the flags.
    struct Case {
        const char* name;
        float ratio;  // |E|^2 / |D|^2
        int16_t divergence_before;
        int16_t divergence;
        int32_t extreme;
    };
    // The pairs close in on each limit: the divergence flag is set between 0.98 and 1.02, cleared
    // between 0.97 and 0.94 once it is set, and the extreme flag appears between 19.8 and 20.1. A
    // ratio of 0.97 alone does not decide the flag; the state before the call does.
    const Case cases[] = {
        {"error below near", 0.98f, 0, 0, 0},
        {"error above near", 1.02f, 0, 1, 0},
        {"stays diverged within the hysteresis", 0.97f, 1, 1, 0},
        {"leaves divergence below it", 0.94f, 1, 0, 0},
        {"just below extreme", 19.8f, 0, 1, 0},
        {"extreme", 20.1f, 1, 1, 1},
    };
    for (const KernelSet& set : sets_) {
        for (const Case& c : cases) {
            for (int mult : {1, 2}) {
                SCOPED_TRACE(set.name + " " + c.name + " mult " + std::to_string(mult));
                Spectrum near{}, error{}, far{};
                // The bins 1, 6, ..., 126 are 26, and bin 128 makes 27. A step of five also visits
                // all four lanes of a vector in turn: bins 1, 6, 11 and 16 lie in lanes 1, 2, 3
                // and 0.
                const float error_bins = 27.0f;  // 1, 6, ..., 126 and 128
                for (int k = 0; k < kAecBins; ++k) {
                    near.v[0][k] = 100.0f;
                    // The near power sums to 129 * 1e4. Spreading `ratio` times that over 27 bins
                    // gives each the amplitude 100 * sqrt(ratio * 129 / 27), so the sums have
                    // exactly the wanted ratio.
                    if (k % 5 == 1 || k == kAecBlockLength)
                        error.v[1][k] = 100.0f * std::sqrt(c.ratio * kAecBins / error_bins);
                }
                CoherenceState state{};
                int16_t divergence = c.divergence_before;
                // Starts at -1 so that the cases expecting 0 fail unless the kernel writes the
                // flag.
                int32_t extreme = -1;
                set.table.aec_update_coherence_spectra(mult, 0, error.v, near.v, far.v, &state,
                                                       &divergence, &extreme);
                EXPECT_EQ(divergence, c.divergence);
                EXPECT_EQ(extreme, c.extreme);
                // The weight of the new spectrum in the smoothing, with the old state at zero: bin
                // 7 has near power 1e4, so sd becomes 700 with mult 2 and 1000 with mult 1.
                const float take = mult == 2 ? 0.07f : 0.1f;
                EXPECT_NEAR(state.sd[7], take * 1e4f, 1e-2f);
                // conj(D) E is purely imaginary here.
                const float e_im = error.v[1][6];
                EXPECT_NEAR(state.sde[6][0], 0.0f, 1e-3f);
                EXPECT_NEAR(state.sde[6][1], take * 100.0f * e_im, 1e-4f * 100.0f * e_im);
                EXPECT_NEAR(state.se[6], take * e_im * e_im, 1e-5f * e_im * e_im);
                // Bin 7 carries no error power, so its smoothed value has to stay exactly zero
                // beside its busy neighbour, bin 6.
                EXPECT_EQ(state.se[7], 0.0f);
                // The far power counts at least 15.
                EXPECT_NEAR(state.sx[128], take * 15.0f, 1e-5f);
            }
        }
    }
}

TEST_F(AecKernelsTest, ExtendedFilterSmoothsLikeMultOneAndSilentFarTendsToFifteen) {
    for (const KernelSet& set : sets_) {
        SCOPED_TRACE(set.name);
        const Spectrum near = [] {
            Spectrum s{};
            std::fill(s.v[0], s.v[0] + kAecBins, 10.0f);
            return s;
        }();
        const Spectrum silent{};
        CoherenceState extended{}, normal{};
        for (auto* s : {&extended, &normal}) {
            // The powers start at 1, not 0, so that the weight of the old state shows in the
            // result as well: 0.9 * 1 + 0.1 * 100 = 10.9 for sd.
            std::fill(s->sx, s->sx + kAecBins, 1.0f);
            std::fill(s->sd, s->sd + kAecBins, 1.0f);
        }
        int16_t divergence = 0;
        int32_t extreme = 0;
        // Mult 2 with the extended filter on, to be compared with mult 1 without it; the two calls
        // must smooth with the same weights, 0.9 and 0.1.
        set.table.aec_update_coherence_spectra(2, 1, silent.v, near.v, silent.v, &extended,
                                               &divergence, &extreme);
        set.table.aec_update_coherence_spectra(1, 0, silent.v, near.v, silent.v, &normal,
                                               &divergence, &extreme);
        EXPECT_FLOAT_EQ(extended.sd[3], normal.sd[3]);
        EXPECT_FLOAT_EQ(extended.sd[3], 0.9f + 0.1f * 100.0f);
        // A far spectrum of zero: sx moves from 1 toward 15 and never reaches 0.
        float previous = extended.sx[5];
        EXPECT_FLOAT_EQ(previous, 0.9f + 0.1f * 15.0f);
        // Without the extended filter, mult 2 keeps 0.93 of the old value. After the first update
        // sx is 2.4, and 300 more shrink its gap of 12.6 to 15 by 0.93^300, to far below the
        // tolerance.
        for (int i = 0; i < 300; ++i) {
            set.table.aec_update_coherence_spectra(2, 0, silent.v, near.v, silent.v, &extended,
                                                   &divergence, &extreme);
            ASSERT_GE(extended.sx[5], previous) << "update " << i;
            previous = extended.sx[5];
        }
        for (int k : {0, 5, 127, 128}) EXPECT_NEAR(extended.sx[k], 15.0f, 1e-3f) << k;
    }
}

TEST_F(AecKernelsTest, AdaptationConstrainsTheUpdateToOneBlockAndKeepsTheEdgeImaginaryParts) {
    for (const KernelSet& set : sets_) {
        SCOPED_TRACE(set.name);
        std::mt19937 random(5);
        const auto far = aec_test::RandomPartitioned(random, 3e4f);
        const Spectrum error = aec_test::RandomSpectrum(random, 1e-3f, true);
        auto filter = std::make_unique<Partitioned>();
        // The spectrum of a real signal has no imaginary part in bins 0 and 128. The adaptation
        // must not write to those two places, so they are given values that have to come back
        // unchanged.
        for (int i = 0; i < 12; ++i) {
            filter->v[1][i * kAecBins] = 0.25f;
            filter->v[1][i * kAecBins + kAecBlockLength] = -0.25f;
        }
        // Newest slot 4 makes the ring wrap inside the run: filter partition 7 meets slot 11 and
        // partition 8 meets slot 0.
        set.table.aec_filter_adaptation(&work_, 12, 4, far->v, error.v, filter->v);
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE("partition " + std::to_string(i));
            EXPECT_EQ(filter->v[1][i * kAecBins], 0.25f);
            EXPECT_EQ(filter->v[1][i * kAecBins + kAecBlockLength], -0.25f);
            // The update is the spectrum of 128 taps: the second half of its impulse response
            // is empty.
            Spectrum update;
            for (int part = 0; part < 2; ++part)
                std::copy(filter->v[part] + i * kAecBins, filter->v[part] + (i + 1) * kAecBins,
                          update.v[part]);
            float taps[kAecFftLength];
            ASSERT_EQ(aec_inverse_fft(&work_, update.v, taps), 0);
            const double peak = aec_test::Peak(taps, kAecBlockLength);
            // An update of zero would satisfy the check of the second half without proving
            // anything.
            ASSERT_GT(peak, 0.0);
            EXPECT_LE(aec_test::Peak(taps + kAecBlockLength, kAecBlockLength), 1e-5 * peak);
        }
        // Partitions past the count are not touched.
        EXPECT_EQ(aec_test::Peak(filter->v[0] + 12 * kAecBins, 30 * kAecBins), 0.0);
    }
}

// A partitioned-block frequency-domain filter built from the kernels identifies an echo path
// of 300 samples delay: only a filter whose products, conjugates and constraint agree with the
// transform's sign converges.
TEST_F(AecKernelsTest, EveryKernelSetIdentifiesAnEchoPath) {
    // Twelve partitions of 128 taps reach 1536 samples, well past the delay. The 300 samples split
    // into 2 * 128 + 44, so the echo path is one tap at position 44 of partition 2.
    constexpr int kPartitions = 12;
    constexpr int kDelay = 300;
    constexpr int kBlocks = 600;
    constexpr float kGain = 0.5f;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    // One block more than is processed, because each transform also takes the block before the
    // current one; the loop therefore starts at 1.
    std::vector<float> far_signal((kBlocks + 1) * kAecBlockLength);
    for (float& v : far_signal) v = noise(random);
    for (const KernelSet& set : sets_) {
        SCOPED_TRACE(set.name);
        const AecKernels& k = set.table;
        auto far = std::make_unique<Partitioned>();
        auto filter = std::make_unique<Partitioned>();
        float far_power[kAecBins] = {};
        int32_t newest = 0;
        double near_energy = 0.0, error_energy = 0.0;
        for (int b = 1; b <= kBlocks; ++b) {
            const float* current = &far_signal[b * kAecBlockLength];
            float block[kAecFftLength];
            std::copy(current - kAecBlockLength, current + kAecBlockLength, block);
            Spectrum x;
            ASSERT_EQ(aec_fft(&work_, block, x.v, nullptr), 0);
            // The smoothed power is scaled by the number of partitions, so the step is normalised
            // by the far energy that the whole filter sees and not by that of one block.
            for (int i = 0; i < kAecBins; ++i)
                far_power[i] = 0.9f * far_power[i] +
                               0.1f * kPartitions * (x.v[0][i] * x.v[0][i] + x.v[1][i] * x.v[1][i]);
            // The newest slot moves backwards through the ring, so the slots after it hold ever
            // older blocks and filter partition i meets the block from i steps ago.
            newest = newest == 0 ? kPartitions - 1 : newest - 1;
            for (int part = 0; part < 2; ++part)
                std::copy(x.v[part], x.v[part] + kAecBins, far->v[part] + newest * kAecBins);
            Spectrum echo{};
            k.aec_filter_far(kPartitions, newest, far->v, filter->v, echo.v);
            float y[kAecFftLength];
            ASSERT_EQ(aec_inverse_fft(&work_, echo.v, y), 0);
            // The first half stays zero and only the second half receives the error. A product of
            // transforms is a circular convolution, and with blocks of 256 samples and 128 taps
            // only the last 128 outputs are free of wrapped samples.
            float e[kAecFftLength] = {};
            for (int n = 0; n < kAecBlockLength; ++n) {
                const int t = b * kAecBlockLength + n;
                const float near = t >= kDelay ? kGain * far_signal[t - kDelay] : 0.0f;
                e[kAecBlockLength + n] = near - y[kAecBlockLength + n];
                // Energies are summed over the last 100 blocks only, when the filter has had 500
                // blocks to converge.
                if (b > kBlocks - 100) {
                    near_energy += near * near;
                    error_energy += e[kAecBlockLength + n] * e[kAecBlockLength + n];
                }
            }
            Spectrum error;
            ASSERT_EQ(aec_fft(&work_, e, error.v, nullptr), 0);
            // The error has to be normalised and limited before the adaptation, which correlates
            // it with the same far spectra that produced the echo estimate above.
            k.aec_scale_error_signal(far_power, error.v, 0.5f, 1.5e-6f);
            k.aec_filter_adaptation(&work_, kPartitions, newest, far->v, error.v, filter->v);
        }
        // The lower bound avoids a division by zero if the echo should cancel completely. The 30
        // dB asked for mean that at most a thousandth of the echo energy remains.
        const double erle = 10.0 * std::log10(near_energy / std::max(error_energy, 1e-30));
        std::printf("%s: echo path identified with %.1f dB less echo\n", set.name.c_str(), erle);
        EXPECT_GT(erle, 30.0);
        EXPECT_EQ(k.aec_partition_delay(kPartitions, filter->v), kDelay / kAecBlockLength);
    }
}

TEST(AecKernelTable, HoldsTheSetTheProcessorAllows) {
    const AecKernelSet set = aec_kernels_install();
    // A second installation must report the same set, so callers need not know whether another
    // part of the process came first.
    EXPECT_EQ(aec_kernels_install(), set);
    // The expected table starts as the plain one, and the SIMD functions are laid over it, the
    // same choice that the installation has to make for this build and processor.
    AecKernels want;
    aec_init_plain(&want);
#if defined(__SSE2__)
    ASSERT_EQ(set, cpu_has_feature(0) ? AecKernelSet::kSse2 : AecKernelSet::kPlain);
    if (set == AecKernelSet::kSse2) aec_init_sse2(&want);
#elif defined(__ARM_NEON)
    ASSERT_EQ(set, AecKernelSet::kNeon);
    aec_init_neon(&want);
#else
    ASSERT_EQ(set, AecKernelSet::kPlain);
#endif
    const AecKernels& table = aec_kernels();
    EXPECT_EQ(&table, &aec_kernels()) << "one table for the process";
    // Compares function addresses, so an entry taken from the wrong set is caught even if it
    // computes the same results.
    EXPECT_EQ(table.aec_filter_far, want.aec_filter_far);
    EXPECT_EQ(table.aec_scale_error_signal, want.aec_scale_error_signal);
    EXPECT_EQ(table.aec_filter_adaptation, want.aec_filter_adaptation);
    EXPECT_EQ(table.aec_suppress, want.aec_suppress);
    EXPECT_EQ(table.aec_compute_coherence, want.aec_compute_coherence);
    EXPECT_EQ(table.aec_update_coherence_spectra, want.aec_update_coherence_spectra);
    EXPECT_EQ(table.aec_partition_delay, want.aec_partition_delay);
}

TEST(AecKernelLimits, BrokenLimitsStopWithTheCheckReport) {
    // In this style the child process runs the test binary anew up to the statement that should
    // die, which avoids forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FftTable work{};
    rdft_table_init(&work, kAecFftLength);
    FftTable unprepared{};
    auto far = std::make_unique<Partitioned>();
    auto filter = std::make_unique<Partitioned>();
    Spectrum spectrum{};
    struct Case {
        const char* name;
        int32_t partitions;
        int32_t newest;
        const FftTable* work;
        // A regular expression matched against the output of the dying process, which is why its
        // parentheses and dots are escaped. The numbers show that the report names both the value
        // and the limit.
        const char* report;
    };
    const Case cases[] = {
        {"no partitions", 0, 0, &work, "partitions >= 1 \\(0 vs\\. 1\\)"},
        {"43 partitions", 43, 0, &work, "partitions <= kAecMaxPartitions \\(43 vs\\. 42\\)"},
        {"newest slot past the count", 12, 12, &work, "newest_slot < partitions \\(12 vs\\. 12\\)"},
        {"negative newest slot", 12, -1, &work, "newest_slot >= 0 \\(-1 vs\\. 0\\)"},
        {"unprepared work table", 12, 0, &unprepared, "aec_fft_work_ready\\(work\\)"},
    };
    // Every limit on the plain set; on the SIMD sets, which call the same checks, one limit of
    // each kernel.
    const auto sets = aec_test::KernelSets();
    for (const KernelSet& set : sets) {
        for (const Case& c : cases) {
            // Compares addresses, which works because both loops bind references to the elements
            // themselves. For sets after the first, only the partition count of 43 and the
            // unprepared table remain.
            if (&set != &sets[0] && &c != &cases[1] && &c != &cases[4]) continue;
            SCOPED_TRACE(set.name + " " + c.name);
            const std::string report = std::string("Fatal error in aec_kernels.*") + c.report;
            EXPECT_DEATH(set.table.aec_filter_adaptation(c.work, c.partitions, c.newest, far->v,
                                                         spectrum.v, filter->v),
                         report);
            // The filtering kernel takes no work table, so the case with the unprepared one has
            // nothing to trigger in it.
            if (c.work != &work) continue;
            EXPECT_DEATH(
                set.table.aec_filter_far(c.partitions, c.newest, far->v, filter->v, spectrum.v),
                report);
        }
        // The delay search has neither a newest slot nor a work table, so the upper limit of the
        // count is tried by itself, once for each set.
        EXPECT_DEATH(set.table.aec_partition_delay(43, filter->v),
                     "partitions <= kAecMaxPartitions");
    }
}

}  // namespace
}  // namespace zanfo_apm::aec_kernels_test
