// The packed real FFT against a direct DFT in double precision, its round trip, and the
// power-complementary window's shape.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/audio/effects/PackedRealFft.h"

namespace packed_real_fft_test {
namespace {

using namespace zanfo_aem;

TEST(PackedRealFftTest, MatchesTheDftInItsPackingAndReturnsNTimesTheInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (const int n : {4, 6, 16, 100, 1024, 2048}) {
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
