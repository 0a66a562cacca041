// The process-wide kernel table under concurrent use: threads that create cores fetch and
// install the table while another thread runs kernels through it (run under ThreadSanitizer as
// well). Every run gives the bits of a run on one thread, whichever thread fills the table first.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecKernels.h"
#include "engine/audio/processing/aec/tests/support/KernelTestData.h"

namespace zanfo_apm::aec_kernels_threads_test {
namespace {

using aec_test::Partitioned;
using aec_test::Spectrum;

constexpr int kPartitions = 12;

struct Inputs {
    std::unique_ptr<Partitioned> far;
    Spectrum error;
    Spectrum near;
    float power[kAecBins];
};

Inputs MakeInputs() {
    std::mt19937 random(21);
    Inputs in{aec_test::RandomPartitioned(random, 3e4f),
              aec_test::RandomSpectrum(random, 3e4f),
              aec_test::RandomSpectrum(random, 3e4f),
              {}};
    aec_test::RandomPowers(random, 1e12f, 6.0f, in.power);
    return in;
}

// One block of the filter's work through the process-wide table: echo estimate, error scaling,
// adaptation, coherence and partition delay, over `rounds` blocks; the filter and the flags
// that result.
std::vector<float> RunBlocks(const FftTable* work, const Inputs& in, int rounds) {
    auto filter = std::make_unique<Partitioned>();
    CoherenceState state{};
    int16_t divergence = 0;
    int32_t extreme = 0;
    int32_t delay = 0;
    for (int round = 0; round < rounds; ++round) {
        const AecKernels& k = aec_kernels();
        const int32_t newest = round % kPartitions;
        Spectrum echo{};
        k.aec_filter_far(kPartitions, newest, in.far->v, filter->v, echo.v);
        Spectrum error = in.error;
        for (int b = 0; b < kAecBins; ++b) error.v[0][b] -= 1e-3f * echo.v[0][b];
        k.aec_scale_error_signal(in.power, error.v, 0.5f, 1.5e-6f);
        k.aec_filter_adaptation(work, kPartitions, newest, in.far->v, error.v, filter->v);
        k.aec_update_coherence_spectra(2, 0, error.v, in.near.v, echo.v, &state, &divergence,
                                       &extreme);
        float cde[kAecBins], cxd[kAecBins];
        k.aec_compute_coherence(&state, cde, cxd);
        k.aec_suppress(cde, error.v);
        delay = k.aec_partition_delay(kPartitions, filter->v);
    }
    std::vector<float> result(filter->v[0], filter->v[0] + kPartitions * kAecBins);
    result.insert(result.end(), filter->v[1], filter->v[1] + kPartitions * kAecBins);
    result.insert(result.end(), state.sd, state.sd + kAecBins);
    result.push_back(static_cast<float>(divergence + 2 * extreme + 4 * delay));
    return result;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(AecKernelsThreads, InstallingWhileAnotherCoreRunsChangesNothingItCalls) {
    FftTable work{};
    rdft_table_init(&work, kAecFftLength);
    const Inputs inputs = MakeInputs();

    // The first calls race: creators install while the processing thread already fetches.
    constexpr int kCreators = 3;
    constexpr int kRounds = 40;
    std::atomic<bool> go{false};
    std::atomic<int> installs{0};
    std::vector<AecKernelSet> seen(kCreators);
    std::vector<float> concurrent;
    std::thread processor([&] {
        while (!go.load()) std::this_thread::yield();
        concurrent = RunBlocks(&work, inputs, kRounds);
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < kCreators; ++t) {
        creators.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                seen[t] = aec_kernels_install();
                const AecKernels& table = aec_kernels();
                EXPECT_NE(table.aec_filter_far, nullptr);
                installs.fetch_add(1);
            }
        });
    }
    go.store(true);
    processor.join();
    for (auto& thread : creators) thread.join();

    EXPECT_EQ(installs.load(), kCreators * 200);
    for (int t = 1; t < kCreators; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(aec_kernels_install(), seen[0]);
    const std::vector<float> alone = RunBlocks(&work, inputs, kRounds);
    EXPECT_TRUE(SameBits(concurrent, alone));
}

}  // namespace
}  // namespace zanfo_apm::aec_kernels_threads_test
