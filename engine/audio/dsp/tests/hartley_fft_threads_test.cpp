// Four threads running every Hartley-based transform at once, each on its own buffers, give the
// bits of one thread running alone (and ThreadSanitizer sees no shared writes), also while they
// are the first to reach the longer stage lengths, whose twiddles are then made.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/dsp/HartleyFft.h"

namespace zanfo_aem {
namespace hartley_fft_threads_test {
namespace {

// Every transform of one size in a fixed order; the outputs concatenated.
std::vector<float> RunAll(int n, const std::vector<float>& re_in, const std::vector<float>& im_in) {
    std::vector<float> all;
    std::vector<float> x = re_in;
    fht_transform(x.data(), n);
    all.insert(all.end(), x.begin(), x.end());
    x = re_in;
    fht_realfft(n, x.data());
    all.insert(all.end(), x.begin(), x.end());
    fht_realifft(n, x.data());
    all.insert(all.end(), x.begin(), x.end());
    std::vector<float> re = re_in, im = im_in;
    fht_fft(n, re.data(), im.data());
    all.insert(all.end(), re.begin(), re.end());
    all.insert(all.end(), im.begin(), im.end());
    fht_ifft(n, re.data(), im.data());
    all.insert(all.end(), re.begin(), re.end());
    all.insert(all.end(), im.begin(), im.end());
    FftMemoryPtr fft(fft_con(n));
    std::vector<float> bins_re(n / 2 + 1), bins_im(n / 2 + 1), out(n);
    fft_forward(fft.get(), re_in.data(), bins_re.data(), bins_im.data());
    fft_inverse(fft.get(), bins_re.data(), bins_im.data(), out.data());
    all.insert(all.end(), bins_re.begin(), bins_re.end());
    all.insert(all.end(), bins_im.begin(), bins_im.end());
    all.insert(all.end(), out.begin(), out.end());
    return all;
}

// Runs first: the threads race to the stage lengths no transform has reached yet.
TEST(HartleyFftThreadsTest, ThreadsFirstAtLongLengthsGiveOneThreadsBits) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const std::vector<int> sizes = {65536, 8192, 32768, 16384};
    std::vector<std::vector<float>> inputs;
    for (const int n : sizes) {
        inputs.emplace_back(n);
        for (float& v : inputs.back()) v = dist(rng);
    }
    constexpr int kThreads = 4;
    std::vector<std::vector<float>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t s = static_cast<size_t>(t) % sizes.size();
            got[t] = inputs[s];
            fht_realfft(sizes[s], got[t].data());
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const size_t s = static_cast<size_t>(t) % sizes.size();
        std::vector<float> alone = inputs[s];
        fht_realfft(sizes[s], alone.data());
        EXPECT_EQ(got[t], alone) << "thread " << t << ", size " << sizes[s];
    }
}

TEST(HartleyFftThreadsTest, FourThreadsGiveOneThreadsBits) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<int> sizes;
    std::vector<std::vector<float>> re, im, alone;
    for (int n = 4; n <= 4096; n *= 2) {
        sizes.push_back(n);
        re.emplace_back(n);
        im.emplace_back(n);
        for (float& v : re.back()) v = dist(rng);
        for (float& v : im.back()) v = dist(rng);
        alone.push_back(RunAll(n, re.back(), im.back()));
    }

    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the sizes from a different start so that sizes overlap.
                for (size_t i = 0; i < sizes.size(); ++i) {
                    const size_t s = (i + t * 3) % sizes.size();
                    const auto got = RunAll(sizes[s], re[s], im[s]);
                    if (got.size() != alone[s].size() ||
                        std::memcmp(got.data(), alone[s].data(), got.size() * sizeof(float)) != 0)
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace hartley_fft_threads_test
}  // namespace zanfo_aem
