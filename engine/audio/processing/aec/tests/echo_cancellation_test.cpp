// The echo-cancellation front end: the 8 kHz pairing latency, the reported delay's clamping and
// warning in both modes, leaving the start-up and cancelling at every rate in both modes, the
// backlog reset, the per-instance saturated output peak, and refusals that change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/EchoCancellation.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::echo_cancellation_test {
namespace {

class EchoCancellationTest : public ::testing::Test {
  protected:
    int CountLines(const std::string& part) const { return static_cast<int>(log_.Count(part)); }

    testkit::ApmLogCapture log_;
};

int32_t Bands(int32_t rate) {
    return rate <= 16000 ? 1 : rate / 16000;
}

size_t BandSamples(int32_t rate) {
    return rate == 8000 ? 80u : 160u;
}

EchoCancellationPtr Make(int32_t rate, int32_t extended) {
    EchoCancellationPtr ec(EchoCancellation_Create());
    EXPECT_TRUE(ec);
    EXPECT_EQ(EchoCancellation_EnableExtendedFilter(ec.get(), extended), 0);
    EXPECT_EQ(EchoCancellation_Init(ec.get(), rate, 48000), 0);
    return ec;
}

// Frames of every band: band 0 from `low`, the higher bands from their own noise.
struct Frames {
    std::vector<std::vector<float>> band;
    std::vector<float*> ptr;
    explicit Frames(int32_t bands, size_t n)
        : band(static_cast<size_t>(bands), std::vector<float>(n)) {
        for (auto& b : band) ptr.push_back(b.data());
    }
};

int32_t Process(EchoCancellation* ec, Frames& near, Frames& out, int16_t delay) {
    return EchoCancellation_Process(ec, near.ptr.data(), near.ptr.size(), out.ptr.data(),
                                    near.band[0].size(), delay, 0);
}

TEST_F(EchoCancellationTest, EightKilohertzOutputIsOneFrameLate) {
    for (int32_t extended : {0, 1}) {
        SCOPED_TRACE(extended);
        auto ec = Make(8000, extended);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
        Frames near(1, 80), out(1, 80);
        std::vector<float> previous(80, 0.0f);
        // No far end: the normal start-up and the extended wait both pass the input through.
        for (int k = 0; k < 60; ++k) {
            for (float& v : near.band[0]) v = u(rng);
            ASSERT_EQ(Process(ec.get(), near, out, 40), 0);
            ASSERT_EQ(out.band[0], previous) << "frame " << k;
            previous = near.band[0];
        }
    }
}

TEST_F(EchoCancellationTest, ReportedDelayIsClampedAndWarned) {
    struct Case {
        int32_t extended;
        int16_t delay;
        int32_t result;
        int16_t used_ms;
    };
    const Case cases[] = {
        {1, 600, kEcBadParameterWarning, 10},
        {0, 600, kEcBadParameterWarning, 510},
        {1, -1, kEcBadParameterWarning, 0},
        {0, -1, kEcBadParameterWarning, 10},
        {1, 500, 0, 10},
        {1, 499, 0, 499},
        {0, 500, 0, 510},
        {0, 120, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extended " << c.extended << " delay " << c.delay);
        auto ec = Make(16000, c.extended);
        Frames near(1, 160), out(1, 160);
        std::fill(near.band[0].begin(), near.band[0].end(), 100.0f);
        log_.clear();
        EXPECT_EQ(Process(ec.get(), near, out, c.delay), c.result);
        EXPECT_EQ(ec->reported_delay_ms, c.used_ms);
        EXPECT_EQ(out.band[0], near.band[0]);  // processed: still in start-up
        EXPECT_EQ(CountLines("outside 0..500"), c.result == 0 ? 0 : 1);
    }
}

// Far white noise, near = its echo (0.5, direct path at `delay_ms`) plus quiet noise, the true
// delay reported. The canceller leaves its start-up and removes most of the echo in band 0.
double EchoReductionDb(int32_t rate, int32_t extended, int32_t delay_ms, bool* left_startup) {
    auto ec = Make(rate, extended);
    const int32_t bands = Bands(rate);
    const size_t n = BandSamples(rate);
    const size_t frames = 1000;  // 10 s
    const size_t lag = static_cast<size_t>(delay_ms) * n / 10;
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 2000.0f);
    std::normal_distribution<float> quiet(0.0f, 3.0f);
    std::vector<float> far(frames * n);
    for (float& v : far) v = g(rng);
    Frames farf(1, n), near(bands, n), out(bands, n);
    double in_energy = 0.0, out_energy = 0.0;
    for (size_t k = 0; k < frames; ++k) {
        std::copy_n(far.begin() + static_cast<long>(k * n), n, farf.band[0].begin());
        EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), farf.band[0].data(), n), 0);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = k * n + i;
            near.band[0][i] = (at >= lag ? 0.5f * far[at - lag] : 0.0f) + quiet(rng);
            for (int32_t b = 1; b < bands; ++b) near.band[b][i] = quiet(rng);
        }
        EXPECT_EQ(Process(ec.get(), near, out, static_cast<int16_t>(delay_ms)), 0);
        if (k >= frames - 300) {
            // At 8 kHz the output is one frame late: compare with the previous near frame.
            for (size_t i = 0; i < n; ++i) out_energy += double(out.band[0][i]) * out.band[0][i];
        }
        if (k >= frames - 301 && k < frames - 1) {
            for (size_t i = 0; i < n; ++i) in_energy += double(near.band[0][i]) * near.band[0][i];
        }
    }
    *left_startup = ec->in_startup == 0;
    return 10.0 * std::log10(in_energy / std::max(out_energy, 1.0));
}

TEST_F(EchoCancellationTest, CancelsAtEveryRateInBothModes) {
    for (int32_t rate : {8000, 16000, 32000, 48000}) {
        for (int32_t extended : {0, 1}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, extended " << extended);
            bool left = false;
            const double db = EchoReductionDb(rate, extended, 60, &left);
            EXPECT_TRUE(left);
            EXPECT_GE(db, 10.0);
        }
    }
}

// Far frames arrive ahead of the near side by `extra` frames after 100 frames of steady pace; the
// check at frame 500 resets far buffering once the backlog grew by 21 frames.
TEST_F(EchoCancellationTest, GrowingBacklogRestartsFarBuffering) {
    struct Case {
        int32_t extra;
        bool reset;
    };
    for (const Case c : {Case{20, false}, Case{21, true}}) {
        SCOPED_TRACE(c.extra);
        auto ec = Make(16000, 1);
        Frames far(1, 160), near(1, 160), out(1, 160);
        std::fill(far.band[0].begin(), far.band[0].end(), 200.0f);
        log_.clear();
        for (int k = 0; k < kEcPeakFrames; ++k) {
            ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.band[0].data(), 160), 0);
            if (k == 100) {
                for (int e = 0; e < c.extra; ++e) {
                    ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.band[0].data(), 160), 0);
                }
            }
            ASSERT_EQ(Process(ec.get(), near, out, 50), 0);
        }
        EXPECT_EQ(CountLines("there is bigger diff far buffer reset"), c.reset ? 1 : 0);
        EXPECT_EQ(ec->far_started, c.reset ? 0 : 1);
        EXPECT_EQ(ec->last_backlog, c.extra);
        EchoCancellationStatus status{};
        ASSERT_EQ(EchoCancellation_GetStatus(ec.get(), &status), 0);
        EXPECT_EQ(status.far_backlog, c.reset ? 0 : c.extra);
    }
}

// Skew mode in normal mode: after 25 frames the raw skew values feed the estimate (400 values);
// a steady raw value of 5 per frame is a skew of 5 / (3 x 160) at 16 kHz with a 48 kHz device,
// so far frames then add n / (1 + skew) samples to the system delay; values beyond the outer
// limit give no estimate, the warning once and no resampling.
TEST_F(EchoCancellationTest, SkewModeResamplesTheFarEnd) {
    struct Case {
        int32_t raw;
        bool resampling;
    };
    for (const Case c : {Case{5, true}, Case{1000000, false}}) {
        SCOPED_TRACE(c.raw);
        auto ec = Make(16000, 0);
        ASSERT_EQ(EchoCancellation_set_config(ec.get(), AecConfig{2, 1, 0, 0}, 0), 0);
        Frames far(1, 160), near(1, 160), out(1, 160);
        std::fill(far.band[0].begin(), far.band[0].end(), 300.0f);
        int warnings = 0;
        int64_t added = 0;
        constexpr int kEstimateFrame = 25 + kSkewResamplerRawCount;
        for (int k = 0; k < kEstimateFrame + 100; ++k) {
            const int32_t before = aec_core_system_delay(ec->core.get());
            ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.band[0].data(), 160), 0);
            if (k > kEstimateFrame) added += aec_core_system_delay(ec->core.get()) - before;
            const int32_t r = EchoCancellation_Process(ec.get(), near.ptr.data(), 1, out.ptr.data(),
                                                       160, 20, c.raw);
            if (r == kEcBadParameterWarning) {
                ++warnings;
                EXPECT_EQ(k, kEstimateFrame);
            }
        }
        EXPECT_EQ(ec->resample_on, c.resampling ? 1 : 0);
        EXPECT_EQ(warnings, c.resampling ? 0 : 1);
        const double skew = c.resampling ? 5.0 / (3.0 * 160.0) : 0.0;
        EXPECT_NEAR(ec->skew, skew, 1e-6);
        EXPECT_NEAR(static_cast<double>(added), 99 * 160.0 / (1.0 + skew), 2.0);
    }
}

// The peak of 500 output frames saturates (a wrapped 40000 would read 25536) and belongs to the
// instance that produced it.
TEST_F(EchoCancellationTest, OutputPeakSaturatesPerInstance) {
    auto loud = Make(16000, 0);
    auto quiet = Make(16000, 0);
    Frames near_loud(1, 160), near_quiet(1, 160), out(1, 160);
    std::fill(near_loud.band[0].begin(), near_loud.band[0].end(), 40000.0f);
    std::fill(near_quiet.band[0].begin(), near_quiet.band[0].end(), -1234.5f);
    for (int k = 0; k < kEcPeakFrames; ++k) {
        ASSERT_EQ(Process(loud.get(), near_loud, out, 0), 0);
        ASSERT_EQ(Process(quiet.get(), near_quiet, out, 0), 0);
    }
    EXPECT_EQ(loud->out_peak, 32767);
    EXPECT_EQ(quiet->out_peak, 1234);
}

TEST_F(EchoCancellationTest, RefusalsChangeNothing) {
    auto ec = Make(16000, 1);
    Frames far(1, 160), near(1, 160), out(1, 160);
    ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.band[0].data(), 160), 0);
    const int32_t delay = aec_core_system_delay(ec->core.get());
    const int32_t far_frames = ec->far_frames;
    std::vector<float> big(600, 1.0f);
    for (size_t n : {0u, 100u, 479u, 480u, 320u}) {
        SCOPED_TRACE(n);
        log_.clear();
        EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), big.data(), n), kEcBadParameterError);
        EXPECT_EQ(aec_core_system_delay(ec->core.get()), delay);
        EXPECT_EQ(ec->far_frames, far_frames);
        EXPECT_EQ(CountLines("samples refused"), 1);
        EXPECT_EQ(EchoCancellation_Process(ec.get(), near.ptr.data(), 1, out.ptr.data(), n, 0, 0),
                  kEcBadParameterError);
    }
    EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), nullptr, 160), kEcNullPointerError);
    EXPECT_EQ(EchoCancellation_Process(ec.get(), near.ptr.data(), 1, nullptr, 160, 0, 0),
              kEcNullPointerError);
    // Two bands on a one-band instance.
    Frames two(2, 160);
    EXPECT_EQ(EchoCancellation_Process(ec.get(), two.ptr.data(), 2, two.ptr.data(), 160, 0, 0),
              kEcBadParameterError);

    // Rates are checked before anything is stored.
    for (auto [rate, device] :
         {std::pair{44100, 48000}, std::pair{16000, 0}, std::pair{32000, 96001}}) {
        EXPECT_EQ(EchoCancellation_Init(ec.get(), rate, device), kEcBadParameterError);
        EXPECT_EQ(ec->samp_freq, 16000);
        EXPECT_EQ(ec->device_freq, 48000);
    }
    // Configuration: every field is checked before the skew mode is stored.
    const AecConfig bad[] = {{9, 1, 0, 0}, {2, 2, 0, 0}, {2, 1, 3, 0}, {2, 1, 0, 5}, {-1, 1, 0, 0}};
    for (const AecConfig& c : bad) {
        EXPECT_EQ(EchoCancellation_set_config(ec.get(), c, c.delay_logging), kEcBadParameterError);
        EXPECT_EQ(ec->skew_mode, 0);
    }
    EXPECT_EQ(EchoCancellation_set_config(ec.get(), AecConfig{3, 1, 1, 0}, 0), 0);
    EXPECT_EQ(ec->skew_mode, 1);
    EXPECT_EQ(ec->core->nlpmode, 3);

    EchoCancellationPtr fresh(EchoCancellation_Create());
    AecMetrics metrics{};
    EXPECT_EQ(EchoCancellation_set_config(fresh.get(), AecConfig{2, 0, 0, 0}, 0), kEcUninitError);
    EXPECT_EQ(EchoCancellation_BufferFarend(fresh.get(), far.band[0].data(), 160), kEcUninitError);
    EXPECT_EQ(EchoCancellation_Process(fresh.get(), near.ptr.data(), 1, out.ptr.data(), 160, 0, 0),
              kEcUninitError);
    EXPECT_EQ(EchoCancellation_GetMetrics(fresh.get(), &metrics), kEcUninitError);
    EXPECT_EQ(EchoCancellation_GetMetrics(ec.get(), nullptr), kEcNullPointerError);
    EXPECT_EQ(EchoCancellation_GetMetrics(nullptr, &metrics), -1);
    EXPECT_EQ(EchoCancellation_GetStatus(nullptr, nullptr), -1);
    EXPECT_EQ(EchoCancellation_EnableSpeex(nullptr, 1), -1);
    EXPECT_EQ(EchoCancellation_ReInitFarendBuffer(nullptr), -1);
    EchoCancellation_Free(nullptr);
}

}  // namespace
}  // namespace zanfo_apm::echo_cancellation_test
