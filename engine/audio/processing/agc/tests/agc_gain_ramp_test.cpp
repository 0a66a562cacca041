// The compressor's gain ramp: known samples at unity and doubled gain, and the wide form against
// the plain one on random ramps, saturating ones and gains at the edge of the wide form's range.
#include "engine/audio/processing/agc/AgcGainRamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zanfo_apm::agc_gain_ramp_test {
namespace {

constexpr int64_t kUnity = int64_t{65536} * 16;  // a Q16 gain of 1, as the compressor holds it

TEST(AgcGainRamp, KnownSamples) {
    const struct {
        int16_t in;
        int64_t g;
        int16_t out;
    } cases[] = {
        {1000, kUnity, 1000},         {-1000, kUnity, -1000}, {32767, 2 * kUnity, 32767},
        {-32768, 2 * kUnity, -32768}, {3, kUnity / 2, 1},     {-3, kUnity / 2, -2},
    };
    for (const auto& c : cases) {
        for (bool wide : {false, true}) {
            std::vector<int16_t> x(8, c.in);
            AgcGainRamp(x.data(), 8, c.g, 0, wide);
            for (int16_t v : x) EXPECT_EQ(v, c.out) << c.in << " at " << c.g << " wide " << wide;
        }
    }
}

TEST(AgcGainRamp, WideFormGivesThePlainSamples) {
    std::mt19937_64 rng(79);
    const struct {
        const char* what;
        int64_t g_span;
        int64_t step_span;
    } ramps[] = {
        {"speech gains", int64_t{1} << 24, int64_t{1} << 16},
        {"large gains that saturate", int64_t{1} << 33, int64_t{1} << 20},
        {"at the edge of the wide range", (int64_t{1} << 36) + 4096, int64_t{1} << 12},
    };
    for (const auto& r : ramps) {
        for (int run = 0; run < 20000; ++run) {
            const int n = run % 2 ? 16 : 8;
            std::vector<int16_t> plain(n);
            for (int16_t& v : plain) {
                const uint64_t pick = rng();
                v = pick % 8 == 0
                        ? (pick % 16 ? 32767 : -32768)
                        : static_cast<int16_t>(static_cast<int64_t>(pick % 65536) - 32768);
            }
            std::vector<int16_t> wide = plain;
            const int64_t g =
                static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * r.g_span)) - r.g_span;
            const int64_t step =
                static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * r.step_span)) - r.step_span;
            AgcGainRamp(plain.data(), n, g, step, false);
            AgcGainRamp(wide.data(), n, g, step, true);
            ASSERT_EQ(wide, plain) << r.what << ": g " << g << " step " << step;
        }
    }
}

}  // namespace
}  // namespace zanfo_apm::agc_gain_ramp_test
