/*
 * Runs the audio kernels and their plain counterparts on identical random samples and requires
 * equal output, down to the last bit. Where a kernel carries a gain between calls, both sides
 * start from their own copy and the copies must agree afterwards, since a difference there would
 * spoil only the next block. Block lengths in the mixing and level tests are mostly no multiple of
 * a vector width, so the leftover samples at the end are checked as well. Fixed inputs at the ends
 * of the 16-bit range add the cases that random draws seldom reach.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/audio/AudioMixKernels.h"
#include "engine/audio/AudioResampleKernel.h"

namespace zerivo::nerbo {
namespace {

// The vector paths against the plain loops on random input, state included.
class AudioVectorKernelsTest : public ::testing::Test {
  protected:
    // The fixed seed makes a failing round repeatable. GoogleTest builds a new fixture for each
    // test, so a test draws the same numbers whether it runs alone or after others.
    std::mt19937 rng{2024};
    // Draws from -range to range - 1, so the default covers all of int16_t, -32768 included. A
    // range above 32768 would wrap in the cast, and 0 would hand the distribution an empty
    // interval.
    int16_t Sample(int range = 32768) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(-range, range - 1)(rng));
    }
    std::vector<int16_t> Samples(size_t n, int range = 32768) {
        std::vector<int16_t> v(n);
        for (auto& s : v) s = Sample(range);
        return v;
    }
};

TEST_F(AudioVectorKernelsTest, VolumeRampMatchesPlain) {
    const uint32_t gains[] = {0, 1, 128, 203, 1023, 1024, 1025, 1517, 2048};
    for (int round = 0; round < 200; ++round) {
        const uint32_t g = gains[rng() % std::size(gains)];
        // About half the rounds ask for the gain already in force; the rest draw a target from the
        // table, which is usually a different one and makes the gain move.
        const int32_t target = rng() % 2 ? static_cast<int32_t>(g)
                                         : static_cast<int32_t>(gains[rng() % std::size(gains)]);
        const int per = 1 + static_cast<int>(rng() % 441);
        auto a = Samples(2 * static_cast<size_t>(per));
        auto b = a;
        uint32_t ga = g;
        uint32_t gb = g;
        VolumeRamp(a.data(), per, &ga, target);
        VolumeRampPlain(b.data(), per, &gb, target);
        ASSERT_EQ(a, b) << "gain " << g << " target " << target << " per " << per;
        ASSERT_EQ(ga, gb);
    }
}

TEST_F(AudioVectorKernelsTest, AntiClipMixMatchesPlain) {
    for (int round = 0; round < 400; ++round) {
        const int count = 1 + static_cast<int>(rng() % 3);
        const int n = static_cast<int>(rng() % 460);
        // Quiet rounds stay on the vector path, loud ones clip and fall back.
        const int range = round % 3 == 0 ? 32768 : (round % 3 == 1 ? 12000 : 800);
        std::vector<std::vector<int16_t>> src;
        const int16_t* ptr[3];
        for (int k = 0; k < count; ++k) {
            // The pointers taken here stay valid while src grows: when the outer vector
            // reallocates, it moves the inner ones, and a moved vector keeps its heap block.
            src.push_back(Samples(static_cast<size_t>(n), range));
            ptr[k] = src.back().data();
        }
        const uint32_t decay = round % 4 == 0 ? 1 + rng() % 128 : 128;
        // One element past n holds 7 on both sides. A path that alone writes beyond its n samples
        // changes it and fails the comparison; with n = 0 it is the whole output.
        std::vector<int16_t> a(static_cast<size_t>(n) + 1, 7);
        std::vector<int16_t> b = a;
        uint32_t da = decay;
        uint32_t db = decay;
        ASSERT_TRUE(AntiClipMix(ptr, count, n, a.data(), &da));
        ASSERT_TRUE(AntiClipMixPlain(ptr, count, n, b.data(), &db));
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(da, db) << "round " << round;
    }
}

TEST_F(AudioVectorKernelsTest, MeanMagnitudeMatchesPlain) {
    for (int round = 0; round < 200; ++round) {
        const int count = static_cast<int>(rng() % 1000);
        auto v = Samples(static_cast<size_t>(count));
        for (auto& s : v) {
            if (rng() % 8 == 0) s = rng() % 2 ? -32768 : 32767;  // the extremes, often
        }
        ASSERT_EQ(MeanMagnitude(v.data(), count), MeanMagnitudePlain(v.data(), count))
            << "count " << count;
    }
    // The magnitude of -32768 is 32768, which int16_t cannot hold, so a kernel that took absolute
    // values in signed 16 bits would miss this mean.
    const std::vector<int16_t> lowest(960, -32768);
    EXPECT_EQ(MeanMagnitude(lowest.data(), 960), 32768u);
}

// The mix of every source goes through sums taken once; it gives the samples and gain that the
// per-source loop gives, quiet (the vector path) or loud (the gain drops and recovers).
TEST_F(AudioVectorKernelsTest, AntiClipSumsMatchTheSourceLoop) {
    for (int round = 0; round < 200; ++round) {
        const int count = 2 + static_cast<int>(rng() % 9);
        const int n = static_cast<int>(rng() % 442);
        // Even rounds divide the range among the sources so that their sum fits 16 bits: 10
        // sources get 3276 each and reach -32760 at the lowest. Odd rounds use the full range and
        // can overshoot.
        const int range = round % 2 ? 32768 : 32768 / count;
        std::vector<std::vector<int16_t>> src;
        std::vector<const int16_t*> ptrs;
        std::vector<int32_t> sums(static_cast<size_t>(n) + 8, 0);
        for (int k = 0; k < count; ++k) {
            src.push_back(Samples(static_cast<size_t>(n) + 8, range));
            AddFrame(sums.data(), src.back().data(), n);
        }
        for (const auto& v : src) ptrs.push_back(v.data());
        // Taking one source back out leaves the sum of the others.
        std::vector<int32_t> others = sums;
        // count is at least 2, so one source or more remains. The result is compared below with a
        // mix of ptrs from index 1 on.
        SubtractFrame(others.data(), src[0].data(), n);
        uint32_t start = round % 3 ? 128u : 1u + static_cast<uint32_t>(rng() % 128);
        uint32_t a = start;
        uint32_t b = start;
        uint32_t c = start;
        std::vector<int16_t> viaSources(static_cast<size_t>(n) + 1, 7);
        std::vector<int16_t> viaSums = viaSources;
        std::vector<int16_t> viaOthers = viaSources;
        ASSERT_TRUE(AntiClipMixPlain(ptrs.data(), count, n, viaSources.data(), &a));
        ASSERT_TRUE(AntiClipSums(sums.data(), n, viaSums.data(), &b));
        // The vector version gets the full sums and the plain version the reduced ones; both are
        // held against the per-source loop, so neither serves as the other's reference.
        ASSERT_TRUE(AntiClipSumsPlain(others.data(), n, viaOthers.data(), &c));
        ASSERT_EQ(viaSums, viaSources) << "round " << round;
        ASSERT_EQ(b, a) << "round " << round;
        std::vector<int16_t> othersRef(static_cast<size_t>(n) + 1, 7);
        uint32_t d = start;
        ASSERT_TRUE(AntiClipMixPlain(ptrs.data() + 1, count - 1, n, othersRef.data(), &d));
        ASSERT_EQ(viaOthers, othersRef) << "round " << round;
        ASSERT_EQ(c, d) << "round " << round;
    }
}

TEST_F(AudioVectorKernelsTest, ResampleDotMatchesPlain) {
    const std::vector<int16_t> samples = Samples(1028);
    for (int round = 0; round < 300; ++round) {
        // Every length the banks use (multiples of 4 up to 148), weights bounded so that the sum
        // stays in 32 bits as the banks' do, and both rounding edges of saturation.
        const int taps = 4 * static_cast<int>(1 + rng() % 37);
        // With 148 taps the bound is 442, and the largest possible sum is 148 * 442 * 32768 =
        // 2143551488, just below 2^31.
        const int bound = std::min(32767, 4 * 16384 / taps);
        std::vector<int16_t> weights(static_cast<size_t>(taps));
        for (auto& w : weights) w = Sample(bound);
        // The remainder keeps at below 1028 - taps, so the window of taps samples ends inside the
        // vector.
        const size_t at = rng() % (samples.size() - static_cast<size_t>(taps));
        ASSERT_EQ(AudioResampleDot(samples.data() + at, weights.data(), taps),
                  AudioResampleDotPlain(samples.data() + at, weights.data(), taps))
            << "round " << round << " taps " << taps;
        // Four outputs at once, each from its own place and weights.
        std::vector<std::vector<int16_t>> four;
        const int16_t* from[4];
        const int16_t* by[4];
        for (int j = 0; j < 4; ++j) {
            four.push_back(Samples(static_cast<size_t>(taps), bound));
            by[j] = four.back().data();
            from[j] = samples.data() + rng() % (samples.size() - static_cast<size_t>(taps));
        }
        int16_t got[4] = {};
        AudioResampleDot4(from, by, taps, got);
        for (int j = 0; j < 4; ++j)
            ASSERT_EQ(got[j], AudioResampleDotPlain(from[j], by[j], taps))
                << "round " << round << " output " << j;
    }
    // 16384 / 148 + 1 is 111, and 148 such weights add up to 16428, slightly more than 16384.
    // Full-scale input therefore lands just past the top of the range and has to stop at 32767,
    // not wrap.
    const std::vector<int16_t> high(148, 32767);
    const std::vector<int16_t> unity(148, 16384 / 148 + 1);
    EXPECT_EQ(AudioResampleDot(high.data(), unity.data(), 148), 32767);
    EXPECT_EQ(AudioResampleDotPlain(high.data(), unity.data(), 148), 32767);
}

}  // namespace
}  // namespace zerivo::nerbo
