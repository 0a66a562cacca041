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
    std::mt19937 rng{2024};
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
            src.push_back(Samples(static_cast<size_t>(n), range));
            ptr[k] = src.back().data();
        }
        const uint32_t decay = round % 4 == 0 ? 1 + rng() % 128 : 128;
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
    const std::vector<int16_t> lowest(960, -32768);
    EXPECT_EQ(MeanMagnitude(lowest.data(), 960), 32768u);
}

TEST_F(AudioVectorKernelsTest, ResampleTapsMatchPlain) {
    std::vector<int16_t> buffer = Samples(1028);
    for (int round = 0; round < 100; ++round) {
        const int count = static_cast<int>(rng() % 1025);
        std::vector<AudioResampleTap> taps(static_cast<size_t>(count));
        for (auto& t : taps) {
            t.base = static_cast<int32_t>(rng() % (1028 - 3));
            for (auto& w : t.w) w = Sample(12000);
        }
        std::vector<int16_t> a(static_cast<size_t>(count) + 1, 3);
        std::vector<int16_t> b = a;
        AudioResampleTaps(buffer.data(), taps.data(), count, a.data());
        AudioResampleTapsPlain(buffer.data(), taps.data(), count, b.data());
        ASSERT_EQ(a, b) << "round " << round;
    }
}

}  // namespace
}  // namespace zerivo::nerbo
