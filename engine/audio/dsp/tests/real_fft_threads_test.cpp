// Four threads transforming at once, through one shared table and through tables they build
// themselves, give the bits of a single thread (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/dsp/RealFft.h"

namespace zanfo_apm::real_fft_threads_test {
namespace {

// Checks that a const FftTable can be read by several threads at once and that tables can be built
// concurrently. One thread first computes the expected bits; then each worker repeats the same
// transforms, switching between the shared table and its own, and counts differences. The main
// thread reads the counts after joining.
constexpr int kThreads = 4;
constexpr int kRounds = 200;

std::vector<std::vector<float>> Inputs(size_t n) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-32768.0f, 32767.0f);
    std::vector<std::vector<float>> inputs(8, std::vector<float>(n));
    for (auto& x : inputs)
        for (auto& v : x) v = value(random);
    return inputs;
}

// Forward then inverse of every input, concatenated.
std::vector<float> Transform(const FftTable& table, const std::vector<std::vector<float>>& inputs) {
    const size_t n = static_cast<size_t>(table.n);
    std::vector<float> result;
    std::vector<float> spectrum(n), back(n);
    for (const auto& x : inputs) {
        rdft_forward(&table, x.data(), spectrum.data());
        rdft_inverse(&table, spectrum.data(), back.data());
        // Keeping the spectrum as well as the round trip exposes a forward error that the inverse
        // might cancel.
        result.insert(result.end(), spectrum.begin(), spectrum.end());
        result.insert(result.end(), back.begin(), back.end());
    }
    return result;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RealFftThreads, FourThreadsGiveOneThreadsBits) {
    for (int32_t n : {64, 512}) {
        SCOPED_TRACE(n);
        const auto inputs = Inputs(static_cast<size_t>(n));
        FftTable shared;
        rdft_table_init(&shared, n);
        const auto expected = Transform(shared, inputs);

        // Each thread increments only its own element, so no lock is needed.
        std::vector<int> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop changes it; the references stay valid since the threads
            // are joined within this scope.
            threads.emplace_back([&, t] {
                FftTable own;
                rdft_table_init(&own, n);
                for (int round = 0; round < kRounds; ++round) {
                    // Adding t puts even and odd threads on opposite tables for the same round
                    // number, and gives each thread 100 rounds on either table.
                    const FftTable& table = (round + t) % 2 ? own : shared;
                    if (!SameBits(Transform(table, inputs), expected)) ++mismatches[t];
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace zanfo_apm::real_fft_threads_test
