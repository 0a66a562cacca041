// Echo leak measurement: an output that carries the far end loudly leaks, one that is quiet
// (every sample within +-600) or unrelated does not; far voice time follows the far signal;
// refusals of sizes and rates out of range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/EchoLeak.h"

namespace zanfo_apm::echo_leak_test {
namespace {

constexpr int32_t kRate = 16000;
constexpr int32_t kFrame = 160;

int g_log_lines = 0;
void CountLog(const char*, int) {
    ++g_log_lines;
}

std::vector<int16_t> Noise(size_t n, uint32_t seed, double amplitude) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, amplitude);
    std::vector<int16_t> x(n);
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(g(rng), -32768.0, 32767.0));
    return x;
}

std::unique_ptr<ECLeak> MakeLeak() {
    auto el = std::make_unique<ECLeak>();
    el->orirate = el->tbirate = kRate;
    EXPECT_EQ(ECLeak_cfg(el.get()), 0);
    ECLeak_reset(el.get());
    return el;
}

TEST(EchoLeak, LeakTimeCountsLoudOutputThatCarriesTheFarEnd) {
    struct Case {
        const char* name;
        double out_amplitude;  // of the output: the far end at this scale, or other noise
        bool same_signal;
        double min_leak_share;  // of the three seconds after the first
        double max_leak_share;
    };
    for (const Case c : {Case{"far end loud, 92.5 ms late", 1.0, true, 0.8, 1.0},
                         Case{"far end within +-600", 0.03, true, 0.0, 0.0},
                         Case{"unrelated noise", 1.0, false, 0.0, 0.05}}) {
        SCOPED_TRACE(c.name);
        auto el = MakeLeak();
        const auto far = Noise(kRate * 4, 3, 3000.0);
        std::vector<int16_t> out(far.size(), 0);
        if (c.same_signal) {
            // Eight hops of the fingerprints: 1480 samples.
            for (size_t i = 1480; i < far.size(); ++i)
                out[i] = static_cast<int16_t>(far[i - 1480] * c.out_amplitude);
        } else {
            out = Noise(far.size(), 5, 3000.0);
        }
        int32_t leaking = 0, after_first = 0;
        for (size_t f = 0; f < far.size() / kFrame; ++f) {
            ASSERT_EQ(ECLeak_profar(el.get(), far.data() + f * kFrame, kFrame), 0);
            const int32_t r = ECLeak_pronear(el.get(), out.data() + f * kFrame, kFrame);
            ASSERT_TRUE(r == 0 || r == 1);
            if (f >= 100) {
                ++after_first;
                leaking += r;
            }
        }
        EXPECT_GE(leaking, c.min_leak_share * after_first);
        EXPECT_LE(leaking, c.max_leak_share * after_first);
        EXPECT_GE(el->leakms, leaking * 10.0f);
        EXPECT_NEAR(el->voicems, 4000.0f, 200.0f);  // the far noise is loud throughout
    }
}

TEST(EchoLeak, RefusalsChangeNothing) {
    auto el = MakeLeak();
    const auto x = Noise(1024, 7, 3000.0);
    g_log_lines = 0;
    ZanfoApm_SetLogCallback(CountLog);
    struct Case {
        int32_t n;
        bool null_data;
    };
    for (const Case c : {Case{0, false}, Case{481, false}, Case{-5, false}, Case{kFrame, true}}) {
        SCOPED_TRACE(c.n);
        const int16_t* d = c.null_data ? nullptr : x.data();
        EXPECT_EQ(ECLeak_profar(el.get(), d, c.n), -1);
        EXPECT_EQ(ECLeak_pronear(el.get(), d, c.n), -1);
    }
    EXPECT_EQ(el->fpau.orihist.len, 0);
    EXPECT_EQ(el->voicems, 0.0f);
    el->orirate = 8000;
    EXPECT_EQ(ECLeak_cfg(el.get()), -1);
    EXPECT_EQ(g_log_lines, 9);
    ZanfoApm_SetLogCallback(nullptr);
}

}  // namespace
}  // namespace zanfo_apm::echo_leak_test
