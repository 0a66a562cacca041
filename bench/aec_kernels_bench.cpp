// The echo canceller's kernels, one core: the SIMD set this machine installs against the plain
// set, alternated, medians of thread CPU over blocks of the filter's work with 42 partitions
// (echo estimate, error scaling, adaptation, partition delay) and of the suppressor's
// (coherence update and coherence, suppression). Prints microseconds per block and the ratio
// plain / SIMD (> 1.0: the SIMD set is faster).
//
// Run: zanfo_bench_aec_kernels [rounds, 7 by default]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecKernels.h"

namespace {

using zanfo_apm::AecKernels;
using zanfo_apm::kAecBins;
using zanfo_apm::kAecMaxPartitions;
using zanfo_apm::kAecPartitionFloats;

// One timed call runs this many blocks, so that a block of a few microseconds adds up to a span
// the thread clock can resolve.
constexpr int kBlocks = 2000;

// Both kernel sets work on one instance of this. The filter and the coherence state are not reset
// between calls, so each timed run continues from what the run before left.
struct Data {
    float far[2][kAecPartitionFloats];
    float filter[2][kAecPartitionFloats];
    float error[2][kAecBins];
    float near[2][kAecBins];
    float far_now[2][kAecBins];
    float power[kAecBins];
    zanfo_apm::CoherenceState state;
};

// The fixed seed gives the same input on every run. Far values stay within ±30000, and the factor
// 1e-5 brings the filter weights to within ±0.3.
std::unique_ptr<Data> MakeData() {
    auto d = std::make_unique<Data>();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-3e4f, 3e4f);
    for (auto& part : d->far)
        for (float& v : part) v = value(random);
    for (auto& part : d->filter)
        for (float& v : part) v = value(random) * 1e-5f;
    for (int k = 0; k < kAecBins; ++k) {
        d->error[0][k] = value(random);
        d->error[1][k] = value(random);
        d->near[0][k] = value(random);
        d->near[1][k] = value(random);
        d->far_now[0][k] = value(random);
        d->far_now[1][k] = value(random);
        d->power[k] = 1e10f;
    }
    d->state = {};
    return d;
}

// Volatile makes each read and write a side effect, so the compiler has to compute the results
// added here.
volatile int g_sink = 0;

// Runs the four filter kernels in order: the echo estimate gives the error, which is scaled in
// place before the adaptation uses it, and the delay search reads the adapted filter.
double FilterSeconds(const AecKernels& k, const zanfo_apm::FftTable* work, Data* d) {
    const double start = benchsupport::ThreadCpuSeconds();
    for (int b = 0; b < kBlocks; ++b) {
        // The newest partition moves round the ring without new far data being written: with 42
        // partitions, block 41 uses index 41 and block 42 is back at 0.
        const int newest = b % kAecMaxPartitions;
        float echo[2][kAecBins] = {};
        k.aec_filter_far(kAecMaxPartitions, newest, d->far, d->filter, echo);
        float error[2][kAecBins];
        // The subtraction goes to a local array, so the stored error is the same for each block.
        // This loop costs both sets the same and pulls the ratio towards 1: kernels at 10 and 2 us
        // with 1 us shared print 11 / 3, about 3.7, not 5.
        for (int i = 0; i < kAecBins; ++i) {
            error[0][i] = d->error[0][i] - echo[0][i];
            error[1][i] = d->error[1][i] - echo[1][i];
        }
        k.aec_scale_error_signal(d->power, error, 0.4f, 1e-6f);
        k.aec_filter_adaptation(work, kAecMaxPartitions, newest, d->far, error, d->filter);
        g_sink = g_sink + k.aec_partition_delay(kAecMaxPartitions, d->filter);
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

// Divergence and extreme start at zero in each call and carry over from block to block, while the
// spectra in the state also carry over between calls.
double SuppressorSeconds(const AecKernels& k, Data* d) {
    const double start = benchsupport::ThreadCpuSeconds();
    int16_t divergence = 0;
    int32_t extreme = 0;
    for (int b = 0; b < kBlocks; ++b) {
        k.aec_update_coherence_spectra(2, 0, d->error, d->near, d->far_now, &d->state, &divergence,
                                       &extreme);
        float cde[kAecBins], cxd[kAecBins];
        k.aec_compute_coherence(&d->state, cde, cxd);
        float out[2][kAecBins];
        // Suppression works in place, so it gets a copy; otherwise the next block would start from
        // an already suppressed error.
        for (int i = 0; i < kAecBins; ++i) {
            out[0][i] = d->error[0][i];
            out[1][i] = d->error[1][i];
        }
        k.aec_suppress(cde, out);
        // The comparison adds only 0 or 1, which avoids converting a large float to int.
        g_sink = g_sink + divergence + extreme + static_cast<int>(out[0][3] > 0);
    }
    return benchsupport::ThreadCpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to one round, so the medians have at
    // least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : benchsupport::Rounds(7);
    zanfo_apm::FftTable work{};
    // The adaptation takes this table, so it is filled before the first timed run; both sets share
    // it.
    zanfo_apm::rdft_table_init(&work, zanfo_apm::kAecFftLength);
    AecKernels plain;
    zanfo_apm::aec_init_plain(&plain);
    const AecKernels& simd = zanfo_apm::aec_kernels();
    const char* simd_name =
        zanfo_apm::aec_kernels_install() == zanfo_apm::AecKernelSet::kSse2   ? "sse2"
        : zanfo_apm::aec_kernels_install() == zanfo_apm::AecKernelSet::kNeon ? "neon"
                                                                             : "plain";
    auto data = MakeData();
    // Row 0 holds the filter times and row 1 the suppressor times, one entry per round for each
    // set.
    struct Row {
        const char* name;
        std::vector<double> simd, plain;
    } rows[2] = {{"filter, 42 partitions", {}, {}}, {"coherence suppressor", {}, {}}};
    benchsupport::RunAlternated(
        rounds,
        [&] {
            rows[0].simd.push_back(FilterSeconds(simd, &work, data.get()));
            rows[1].simd.push_back(SuppressorSeconds(simd, data.get()));
        },
        [&] {
            rows[0].plain.push_back(FilterSeconds(plain, &work, data.get()));
            rows[1].plain.push_back(SuppressorSeconds(plain, data.get()));
        });
    std::printf("aec kernels, %d blocks per round, %d rounds, installed set: %s\n", kBlocks, rounds,
                simd_name);
    for (const Row& row : rows) {
        // Seconds per call become microseconds per block: 0.02 s over 2000 blocks is 10 us.
        const double s = benchsupport::Median(row.simd) / kBlocks * 1e6;
        const double p = benchsupport::Median(row.plain) / kBlocks * 1e6;
        std::printf("%-24s %s %8.2f us/block  plain %8.2f us/block  plain/%s %.2fx\n", row.name,
                    simd_name, s, p, simd_name, p / s);
    }
    return 0;
}
