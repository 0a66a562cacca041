// The packed real FFT against a direct DFT in double precision, its round trip, the power-of-two
// sizes' own transform against kissfft (to float rounding) and its vector path against its
// scalar path (bit for bit), and the power-complementary window's shape.

#include <gtest/gtest.h>

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/audio/effects/PackedRealFft.h"
#include "engine/audio/effects/tests/support/EffectLanesSetting.h"

namespace packed_real_fft_test {
namespace {

using namespace zanfo_aem;

TEST(PackedRealFftTest, MatchesTheDftInItsPackingAndReturnsNTimesTheInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (const int n : {4, 6, 8, 16, 32, 100, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        RfftPtr fft(rfft_create(n));
        ASSERT_TRUE(fft);
        std::vector<float> x(n), packed(n), scaled(n), back(n);
        for (float& v : x) v = uniform(random);
        ASSERT_EQ(rfft_forward(fft.get(), x.data(), packed.data()), 0);
        ASSERT_EQ(rfft_forward_scaled(fft.get(), x.data(), scaled.data()), 0);
        double peak = 0;
        std::vector<double> expected(n);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                re += x[j] * std::cos(2 * M_PI * k * j / n);
                im -= x[j] * std::sin(2 * M_PI * k * j / n);
            }
            if (k == 0) {
                expected[0] = re;
            } else if (k == n / 2) {
                expected[n - 1] = re;
            } else {
                expected[2 * k - 1] = re;
                expected[2 * k] = im;
            }
            peak = std::max({peak, std::abs(re), std::abs(im)});
        }
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(packed[i], expected[i], 1e-5 * peak) << i;
            EXPECT_NEAR(scaled[i], expected[i] / n, 1e-5 * peak / n) << i;
        }
        ASSERT_EQ(rfft_inverse(fft.get(), packed.data(), back.data()), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i] * n, 1e-4 * 1000 * n) << i;
    }
}

// Both directions of every power of two from 8 (a radix-2 first stage for odd powers of two)
// against kissfft's own transforms, with and without the vector lanes, on loud and quiet inputs.
TEST(PackedRealFftTest, PowersOfTwoAgreeWithKissfftAndTheirScalarPath) {
    std::mt19937 random(11);
    for (int n = 8; n <= 8192; n *= 2) {
        SCOPED_TRACE(n);
        for (const float amplitude : {32768.0f, 1.0f}) {
            std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
            std::vector<float> x(n);
            for (float& v : x) v = uniform(random);
            // kissfft's forward bins, packed, and its inverse of them.
            kiss_fftr_cfg forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
            kiss_fftr_cfg inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
            ASSERT_TRUE(forward && inverse);
            std::vector<kiss_fft_cpx> bins(n / 2 + 1);
            kiss_fftr(forward, x.data(), bins.data());
            std::vector<float> want(n), back_want(n);
            want[0] = bins[0].r;
            want[n - 1] = bins[n / 2].r;
            for (int k = 1; k < n / 2; ++k) want[2 * k - 1] = bins[k].r, want[2 * k] = bins[k].i;
            kiss_fftri(inverse, bins.data(), back_want.data());
            kiss_fftr_free(forward);
            kiss_fftr_free(inverse);

            std::vector<float> packed[2], back[2];
            for (const bool lanes : {true, false}) {
                effects_testsupport::EffectLanesSetting setting(lanes);
                RfftPtr fft(rfft_create(n));
                ASSERT_TRUE(fft);
                packed[lanes].resize(n), back[lanes].resize(n);
                ASSERT_EQ(rfft_forward(fft.get(), x.data(), packed[lanes].data()), 0);
                ASSERT_EQ(rfft_inverse(fft.get(), want.data(), back[lanes].data()), 0);
            }
            EXPECT_EQ(std::memcmp(packed[0].data(), packed[1].data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(back[0].data(), back[1].data(), n * sizeof(float)), 0);
            // Float rounding grows with the number of stages: a few units in the last place of
            // the largest value per stage.
            const float peak = *std::max_element(want.begin(), want.end(), [](float a, float b) {
                return std::abs(a) < std::abs(b);
            });
            const float back_peak =
                *std::max_element(back_want.begin(), back_want.end(),
                                  [](float a, float b) { return std::abs(a) < std::abs(b); });
            const double stages = std::log2(static_cast<double>(n));
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(packed[1][i], want[i], 2e-7 * stages * std::abs(peak)) << i;
                EXPECT_NEAR(back[1][i], back_want[i], 2e-7 * stages * std::abs(back_peak)) << i;
            }
        }
    }
}

TEST(PackedRealFftTest, RefusesOddOrTinySizesAndNullArguments) {
    for (const int n : {-2, 0, 2, 3, 101}) EXPECT_EQ(rfft_create(n), nullptr) << n;
    RfftPtr fft(rfft_create(8));
    float buffer[8] = {};
    EXPECT_EQ(rfft_forward(nullptr, buffer, buffer), -1);
    EXPECT_EQ(rfft_forward(fft.get(), nullptr, buffer), -1);
    EXPECT_EQ(rfft_inverse(fft.get(), buffer, nullptr), -1);
    rfft_free(nullptr);
}

TEST(PackedRealFftTest, WindowIsSymmetricAndPowerComplementary) {
    for (const int n : {1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        std::vector<float> w(n);
        power_complementary_window(w.data(), n);
        EXPECT_EQ(w[0], 0.0f);
        // The window's constant 1.271903 is cut to seven digits: the quarter points and the
        // mirror images meet within 2.4e-5, the pairs half a window apart exactly.
        EXPECT_NEAR(w[n / 4], 1.0 / std::sqrt(2.0), 3e-5);
        EXPECT_NEAR(w[n / 2], 1.0, 1e-6);
        for (int i = 1; i < n; ++i) EXPECT_NEAR(w[i], w[n - i], 3e-5) << i;
        for (int i = 0; i < n / 2; ++i)
            EXPECT_NEAR(w[i] * w[i] + w[i + n / 2] * w[i + n / 2], 1.0, 1e-6) << i;
    }
    // An even size that is no multiple of 4 is the window of twice the size at its even points.
    std::vector<float> narrow(882), wide(1764);
    power_complementary_window(narrow.data(), 882);
    power_complementary_window(wide.data(), 1764);
    for (int i = 0; i < 882; ++i) EXPECT_EQ(narrow[i], wide[2 * i]) << i;
    std::vector<float> untouched(7, 5.0f);
    power_complementary_window(untouched.data(), 7);
    EXPECT_EQ(untouched, std::vector<float>(7, 5.0f));
}

}  // namespace
}  // namespace packed_real_fft_test
