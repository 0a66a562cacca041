// The mixed-radix FFT: numpy's FFT over lengths of every radix mix, the stage plan, refused
// lengths and bases, shared twiddles, set-ups in caller memory, and known spectra.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/processing/classifier/MixedRadixFft.h"
#include "testing/TestKit.h"

namespace zanfo_apm::kfft_test {
namespace {

// Seeded, so a given n and seed reproduce the same signal; the braces fix the draw order, real
// part first, and both parts lie in [-1, 1).
std::vector<KfftCpx> Noise(int32_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<KfftCpx> x(static_cast<size_t>(n));
    for (auto& v : x) v = {value(random), value(random)};
    return x;
}

// Out of place and sized from the input. kfft_forward is given no length, so the input must hold
// exactly as many bins as st was planned for.
std::vector<KfftCpx> Forward(const KfftState* st, const std::vector<KfftCpx>& in) {
    std::vector<KfftCpx> out(in.size());
    kfft_forward(st, in.data(), out.data());
    return out;
}

// Each length writes one file holding n inputs followed by n outputs as float pairs; the Python
// script then reports one path and one error per file, which the test bounds.
TEST(Kfft, MatchesNumpyOverRadixMixes) {
    const std::string python = testkit::ScientificPython("numpy");
    ASSERT_FALSE(python.empty());
    testkit::TempDir dir("zanfo_kfft");
    ASSERT_FALSE(dir.path().empty());
    const int32_t lengths[] = {1,   2,   3,   4,   5,   8,   12,   30,  60,
                               100, 120, 240, 256, 480, 960, 1000, 4096};
    std::string files;
    for (const int32_t n : lengths) {
        KfftPtr st(kfft_alloc(n));
        ASSERT_NE(st, nullptr) << n;
        auto data = Noise(n, static_cast<uint32_t>(n));
        const auto out = Forward(st.get(), data);
        data.insert(data.end(), out.begin(), out.end());
        const std::string path = dir.File("fft_" + std::to_string(n) + ".f32");
        ASSERT_TRUE(testkit::WriteFileBytes(path, data.data(), data.size() * sizeof(KfftCpx)));
        files += " " + testkit::ShellQuote(path);
    }
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(python,
                               "engine/audio/processing/classifier/tests/py/kfft_reference.py") +
        files);
    ASSERT_TRUE(run.ok()) << run.output;
    std::istringstream lines(run.output);
    std::string path;
    double err = 0.0;
    int checked = 0;
    while (lines >> path >> err) {
        EXPECT_LE(err, 1e-6) << path;
        ++checked;
    }
    // A script that stops early or prints something unparsable ends the loop without a failed
    // bound; the count catches that.
    EXPECT_EQ(checked, static_cast<int>(std::size(lengths)));
}

TEST(Kfft, PlansStagesAndRefusesOtherPrimes) {
    struct Case {
        int32_t n;
        std::vector<int16_t> radices;  // empty: refused
        std::vector<int16_t> remaining;
    };
    // Each remaining value is what is left of n after dividing by its radix: 480 / 5 = 96, / 3 =
    // 32, / 4 = 8, / 2 = 4, / 4 = 1. Lengths that keep a factor other than 2, 3 or 5, such as 448
    // = 7 * 64, and lengths below 1 are refused.
    const Case cases[] = {
        {480, {5, 3, 4, 2, 4}, {96, 32, 8, 4, 1}},
        {256, {4, 4, 4, 4}, {64, 16, 4, 1}},
        {8, {2, 4}, {4, 1}},
        {2, {2}, {1}},
        {45, {5, 3, 3}, {9, 3, 1}},
        {7 * 64, {}, {}},
        {7, {}, {}},
        {2 * 11, {}, {}},
        {0, {}, {}},
        {-480, {}, {}},
    };
    for (const auto& c : cases) {
        KfftPtr st(kfft_alloc(c.n));
        if (c.radices.empty()) {
            EXPECT_EQ(st, nullptr) << c.n;
            continue;
        }
        ASSERT_NE(st, nullptr) << c.n;
        EXPECT_EQ(st->shift, -1);
        EXPECT_FLOAT_EQ(st->scale, 1.0f / static_cast<float>(c.n));
        std::vector<int16_t> radices, remaining;
        for (int s = 0; s < kKfftMaxFactors && st->factors[2 * s] != 0; ++s) {
            radices.push_back(st->factors[2 * s]);
            remaining.push_back(st->factors[2 * s + 1]);
        }
        EXPECT_EQ(radices, c.radices) << c.n;
        EXPECT_EQ(remaining, c.remaining) << c.n;
        // Digit reversal is a permutation.
        std::vector<int> seen(static_cast<size_t>(c.n), 0);
        for (int32_t i = 0; i < c.n; ++i) ++seen[static_cast<size_t>(st->bitrev[i])];
        for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << c.n;
    }
}

TEST(Kfft, SharedTwiddlesAgreeWithOwnTables) {
    KfftPtr base(kfft_alloc(480));
    ASSERT_NE(base, nullptr);
    // Each length is the base's 480 halved 0 to 5 times, and shift is that number: 15 << 5 = 480.
    // base is declared outside the loop because the shared states point into its table.
    for (const int32_t n : {480, 240, 120, 60, 30, 15}) {
        KfftPtr shared(kfft_alloc_twiddles(n, nullptr, nullptr, base.get()));
        KfftPtr own(kfft_alloc(n));
        ASSERT_NE(shared, nullptr) << n;
        ASSERT_NE(own, nullptr) << n;
        EXPECT_EQ(shared->twiddles, base->twiddles);
        EXPECT_EQ(480, n << shared->shift);
        const auto x = Noise(n, 7);
        const auto a = Forward(shared.get(), x);
        const auto b = Forward(own.get(), x);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(a[k].r, b[k].r, 1e-7f) << n << " bin " << k;
            EXPECT_NEAR(a[k].i, b[k].i, 1e-7f) << n << " bin " << k;
        }
    }
    // A base serves only its own length divided by a power of two: 480 / 48 = 10 is not one, 960
    // is longer than the base, and 100 does not divide 480.
    for (const int32_t n : {100, 960, 7, 48}) {
        EXPECT_EQ(kfft_alloc_twiddles(n, nullptr, nullptr, base.get()), nullptr) << n;
    }
}

// With null memory and a length pointer the call only reports the size it needs. A buffer one byte
// short is refused in the same way, with the needed size written back.
TEST(Kfft, BuildsInCallerMemoryAfterASizeQuery) {
    size_t len = 0;
    EXPECT_EQ(kfft_alloc_twiddles(480, nullptr, &len, nullptr), nullptr);
    ASSERT_EQ(len, sizeof(KfftState));
    std::vector<unsigned char> small(len - 1);
    size_t small_len = small.size();
    EXPECT_EQ(kfft_alloc_twiddles(480, small.data(), &small_len, nullptr), nullptr);
    EXPECT_EQ(small_len, sizeof(KfftState));

    // A plain byte array has no alignment of its own, so alignas is needed before a KfftState can
    // live in it.
    alignas(KfftState) unsigned char memory[sizeof(KfftState)];
    KfftState* placed = kfft_alloc_twiddles(480, memory, &len, nullptr);
    ASSERT_EQ(static_cast<void*>(placed), static_cast<void*>(memory));
    KfftPtr own(kfft_alloc(480));
    const auto x = Noise(480, 3);
    const auto a = Forward(placed, x);
    const auto b = Forward(own.get(), x);
    for (int k = 0; k < 480; ++k) {
        EXPECT_EQ(a[k].r, b[k].r);
        EXPECT_EQ(a[k].i, b[k].i);
    }
    kfft_free(placed);  // the tables only; the memory stays ours (ASan checks both)
    kfft_free(nullptr);
    kfft_forward(nullptr, x.data(), nullptr);
}

// The forward transform is scaled by 1 / n. An impulse of 1 thus gives 1 / n in every bin, about
// 0.00208 for 480, and a constant 1 sums to n / n = 1 in bin 0 and cancels in the others.
TEST(Kfft, ImpulseAndConstantGiveFlatAndSingleBinSpectra) {
    for (const int32_t n : {480, 256, 45}) {
        KfftPtr st(kfft_alloc(n));
        ASSERT_NE(st, nullptr);
        std::vector<KfftCpx> impulse(static_cast<size_t>(n), KfftCpx{0.0f, 0.0f});
        impulse[0] = {1.0f, 0.0f};
        std::vector<KfftCpx> constant(static_cast<size_t>(n), KfftCpx{1.0f, 0.0f});
        const auto flat = Forward(st.get(), impulse);
        const auto single = Forward(st.get(), constant);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(flat[k].r, 1.0f / static_cast<float>(n), 1e-7f) << n << " bin " << k;
            EXPECT_NEAR(flat[k].i, 0.0f, 1e-7f);
            EXPECT_NEAR(single[k].r, k == 0 ? 1.0f : 0.0f, 1e-6f) << n << " bin " << k;
            EXPECT_NEAR(single[k].i, 0.0f, 1e-6f);
        }
    }
}

}  // namespace
}  // namespace zanfo_apm::kfft_test
