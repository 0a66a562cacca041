// The residual-echo estimator over the real canceller, on seeded synthetic echo scenarios: with
// the far end silent it reports no residual echo; with a converged canceller its estimate follows
// the power actually left in the canceller's output; NLP mode 0 takes a reference of 1 % of the
// echo estimate and so reports far less than mode 5; digital silence at the output gives no
// residual and leaves every value finite, so that echo after 2 s of silence is estimated as
// without it. Every run also checks the estimator's bounds block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/tests/support/EchoScenario.h"
#include "testing/DspLogCapture.h"

namespace residual_echo_estimate_test {

using namespace zanfo_apm;
namespace scenario = aec_test_support;

constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kW = kSpeexEchoWindow;
constexpr int32_t kBins = kAecResidualEchoBins;
constexpr int32_t kBlocksPerSecond = scenario::kScenarioRate / kN;  // 125

// What one run gives per block: the estimate and the power really left in the output, both summed
// over bins 1..128 on the estimator's scale (windowed 256-point transform scaled by 1/256).
struct Trace {
    std::vector<double> estimate;
    std::vector<double> output;
    bool finite = true;
    std::string bound_broken;  // the first estimator bound a block broke, if any
};

bool AllFinite(const float* v, size_t n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}

// Every float of the estimator's record and the canceller values it writes are finite.
bool EstimatorFinite(const SpeexEchoState& st) {
    const SpeexResidualEstimatorState& e = st.estimator;
    const float scalars[] = {e.cyd,
                             e.cyo,
                             e.a1,
                             e.a2,
                             e.c1,
                             e.c2,
                             e.prev_rho1,
                             e.prev_rho2,
                             e.prev_mos,
                             e.prev_mds,
                             e.floor_accumulator,
                             e.noise_floor_db,
                             st.burst_level};
    if (!AllFinite(scalars, std::size(scalars)) || !AllFinite(e.H, std::size(e.H))) return false;
    for (const float* a : {e.psd_near, e.psd_out, e.psd_ref, e.cross_near_ref_re,
                           e.cross_near_ref_im, e.cross_out_ref_re, e.cross_out_ref_im, e.psd_clean,
                           e.psd_clean_ref, e.cross_clean_ref_re, e.cross_clean_ref_im, e.low_a,
                           e.low_b, e.full_c, e.full_f, e.residual_max, e.last_estimate}) {
        if (!AllFinite(a, kSpeexEstimatorBins)) return false;
    }
    return true;
}

double OutputPower(SpeexEchoState* st) {
    float frame[kW];
    float window[kW];
    float power[kBins];
    spx_window(window, kW);
    for (int32_t i = 0; i < kW; ++i) frame[i] = window[i] * st->out_history[i];
    spx_fft(&st->fft, frame, frame);
    spx_fft_power(frame, kW, power);
    double sum = 0.0;
    for (int32_t k = 1; k < kBins; ++k) sum += power[k];
    return sum;
}

Trace RunEstimator(const std::vector<int16_t>& near, const std::vector<int16_t>& far,
                   int32_t nlp_mode) {
    Trace trace;
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
    if (!st) {
        trace.finite = false;
        return trace;
    }
    speex_echo_state_reset(st.get());
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetNlpMode, &nlp_mode), 0);
    std::vector<float> noise(kN + 24, 1.0f);
    float residual[kBins];
    std::vector<int16_t> out(kN);
    for (size_t b = 0; (b + 1) * kN <= near.size(); ++b) {
        speex_echo_cancellation(st.get(), near.data() + b * kN, far.data() + b * kN, out.data(),
                                nullptr);
        std::fill(residual, residual + kBins, -1.0f);
        aec_residual_echo_estimate(st.get(), residual, out.data(), noise.data());
        double sum = 0.0;
        for (int32_t k = 1; k < kBins; ++k) sum += residual[k];
        trace.estimate.push_back(sum);
        trace.output.push_back(OutputPower(st.get()));
        if (!AllFinite(residual, kBins) || !EstimatorFinite(*st)) trace.finite = false;
        const SpeexResidualEstimatorState& e = st->estimator;
        if (trace.bound_broken.empty()) {
            if (*std::min_element(residual, residual + kBins) < 0.0f) {
                trace.bound_broken = "negative residual";
            } else if (e.near_count < 0 || e.near_count > 20) {
                trace.bound_broken = "near-end count " + std::to_string(e.near_count);
            } else if (e.noise_floor_db != 0.0f &&
                       (e.noise_floor_db < -40.0f || e.noise_floor_db > -30.0f)) {
                trace.bound_broken = "noise floor " + std::to_string(e.noise_floor_db);
            } else if (e.forced_limit_count > 250) {
                trace.bound_broken = "forced limits " + std::to_string(e.forced_limit_count);
            }
        }
    }
    return trace;
}

double Sum(const std::vector<double>& v, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < std::min(to, v.size()); ++i) s += v[i];
    return s;
}

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Far white noise at -20 dBFS through a room (direct path 40 ms, RT60 250 ms), near noise at
// -60 dBFS.
scenario::EchoScenario NoiseEcho(double seconds, uint32_t seed) {
    return scenario::MakeScenario(scenario::WhiteNoise(seconds, -20.0, seed),
                                  scenario::RoomResponse(40.0, 250.0, seed + 1), -60.0, seed + 2);
}

std::vector<int16_t> Concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ResidualEchoEstimate, FarEndSilentReportsNoResidualEcho) {
    struct Case {
        const char* name;
        double near_dbfs;
    };
    for (const Case& c :
         {Case{"near noise at -40 dBFS", -40.0}, Case{"near noise at -10 dBFS", -10.0}}) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> near = scenario::WhiteNoise(4.0, c.near_dbfs, 5);
        const std::vector<int16_t> far(near.size(), 0);
        for (int32_t mode : {0, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode);
            const Trace t = RunEstimator(near, far, mode);
            ASSERT_TRUE(t.finite);
            EXPECT_EQ(t.bound_broken, "");
            // The output is all near noise; none of it is echo.
            const double out = Sum(t.output, 0, t.output.size());
            ASSERT_GT(out, 0.0);
            EXPECT_LT(Sum(t.estimate, 0, t.estimate.size()), 1e-6 * out);
        }
    }
}

TEST(ResidualEchoEstimate, WithAConvergedCancellerTheEstimateFollowsTheResidualPower) {
    struct Case {
        uint32_t seed;
        double far_dbfs;
    };
    for (const Case& c : {Case{31, -20.0}, Case{41, -30.0}}) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", far " << c.far_dbfs << " dBFS");
        const auto s = scenario::MakeScenario(scenario::WhiteNoise(10.0, c.far_dbfs, c.seed),
                                              scenario::RoomResponse(40.0, 250.0, c.seed + 1),
                                              -60.0, c.seed + 2);
        const Trace t = RunEstimator(s.near, s.far, 5);
        ASSERT_TRUE(t.finite);
        EXPECT_EQ(t.bound_broken, "");
        // Per second from the fourth on (the canceller has converged): within a factor of 10 of
        // the power left in the output.
        for (size_t sec = 4; sec < 10; ++sec) {
            const size_t from = sec * kBlocksPerSecond, to = from + kBlocksPerSecond;
            const double ratio = Sum(t.estimate, from, to) / Sum(t.output, from, to);
            EXPECT_GT(Db(ratio), -10.0) << "second " << sec;
            EXPECT_LT(Db(ratio), 10.0) << "second " << sec;
        }
    }
}

TEST(ResidualEchoEstimate, ModeZeroTakesOnePercentOfTheEchoEstimateAsReference) {
    // Near noise at -30 dBFS beside the echo: mode 5 counts the output as residual echo, mode 0
    // with its reference of 1 % of the echo estimate leaves most of it alone.
    struct Case {
        uint32_t seed;
        double near_noise_dbfs;
    };
    for (const Case& c : {Case{51, -30.0}, Case{71, -25.0}}) {
        SCOPED_TRACE(testing::Message() << "near noise " << c.near_noise_dbfs << " dBFS");
        const auto s = scenario::MakeScenario(scenario::WhiteNoise(5.0, -20.0, c.seed),
                                              scenario::RoomResponse(40.0, 250.0, c.seed + 1),
                                              c.near_noise_dbfs, c.seed + 2);
        const Trace mode0 = RunEstimator(s.near, s.far, 0);
        const Trace mode5 = RunEstimator(s.near, s.far, 5);
        ASSERT_TRUE(mode0.finite);
        ASSERT_TRUE(mode5.finite);
        EXPECT_EQ(mode0.bound_broken, "");
        EXPECT_EQ(mode5.bound_broken, "");
        // The linear stage is the same in both runs.
        ASSERT_EQ(mode0.output, mode5.output);
        for (size_t sec = 2; sec < 5; ++sec) {
            const size_t from = sec * kBlocksPerSecond, to = from + kBlocksPerSecond;
            const double gap = Db(Sum(mode5.estimate, from, to) / Sum(mode0.estimate, from, to));
            EXPECT_GT(gap, 20.0) << "second " << sec;
            EXPECT_GT(Db(Sum(mode5.estimate, from, to) / Sum(mode5.output, from, to)), -3.0)
                << "second " << sec;
        }
    }
}

TEST(ResidualEchoEstimate, SilentOutputGivesNoResidualAndEchoAfterItIsEstimatedAsWithoutIt) {
    const auto s = NoiseEcho(8.0, 61);
    const Trace plain = RunEstimator(s.near, s.far, 5);
    ASSERT_TRUE(plain.finite);
    for (double seconds : {2.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << seconds << " s of silence before the echo");
        const std::vector<int16_t> zeros(static_cast<size_t>(seconds * scenario::kScenarioRate), 0);
        const Trace t = RunEstimator(Concat(zeros, s.near), Concat(zeros, s.far), 5);
        ASSERT_TRUE(t.finite) << "a value of the estimator is not finite";
        EXPECT_EQ(t.bound_broken, "");
        const size_t first = zeros.size() / kN;
        for (size_t b = 0; b < first; ++b) ASSERT_EQ(t.estimate[b], 0.0) << "block " << b;
        // From the second second of echo on, per second: within 2 dB of the run without
        // silence (the canceller itself converges a little differently after the silence), and
        // the same share of the output within 1 dB.
        for (size_t sec = 1; sec < 8; ++sec) {
            const size_t from = sec * kBlocksPerSecond, to = from + kBlocksPerSecond;
            const double ours = Sum(t.estimate, first + from, first + to);
            const double expected = Sum(plain.estimate, from, to);
            ASSERT_GT(expected, 0.0);
            EXPECT_NEAR(Db(ours / expected), 0.0, 2.0) << "second " << sec;
            const double share = ours / Sum(t.output, first + from, first + to);
            const double expected_share = expected / Sum(plain.output, from, to);
            EXPECT_NEAR(Db(share / expected_share), 0.0, 1.0) << "second " << sec;
        }
    }

    // Silence in the middle: the echo estimate dies out, the output becomes digitally silent.
    const size_t silent = 2 * scenario::kScenarioRate;
    const std::vector<int16_t> zeros(silent, 0);
    const std::vector<int16_t> near = Concat(Concat(s.near, zeros), s.near);
    const std::vector<int16_t> far = Concat(Concat(s.far, zeros), s.far);
    const Trace t = RunEstimator(near, far, 5);
    ASSERT_TRUE(t.finite) << "a value of the estimator is not finite";
    EXPECT_EQ(t.bound_broken, "");
    size_t silent_blocks = 0;
    for (size_t b = 0; b < t.output.size(); ++b) {
        if (t.output[b] == 0.0) {
            ++silent_blocks;
            EXPECT_EQ(t.estimate[b], 0.0) << "block " << b;
        }
    }
    EXPECT_GT(silent_blocks, silent / kN / 2);
    const size_t resumed = (s.near.size() + silent) / kN + 2 * kBlocksPerSecond;
    EXPECT_GT(Sum(t.estimate, resumed, resumed + kBlocksPerSecond), 0.0);
}

TEST(ResidualEchoEstimate, TheFarEndBecomingActiveStartsANineBlockCount) {
    // The far envelope starts at 0 dB, so the first block after creation counts as an onset even
    // in silence; after silence, the first far block above -28 dB starts the count again.
    struct Case {
        const char* name;
        double silence_s;  // of far silence before far noise at far_dbfs
        double far_dbfs;
        int32_t onset_block;  // block whose estimate sets the count to 9; -1: only the first
    };
    const Case cases[] = {
        {"silence throughout", 2.0, -200.0, -1},
        {"far noise at -10 dBFS after 1 s", 1.0, -10.0, 125},
        {"far noise at -20 dBFS from the middle of block 62", 0.5, -20.0, 63},
        {"far noise at -45 dBFS after 1 s stays inactive", 1.0, -45.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> far(static_cast<size_t>(c.silence_s * scenario::kScenarioRate), 0);
        if (c.far_dbfs > -100.0) far = Concat(far, scenario::WhiteNoise(0.5, c.far_dbfs, 91));
        const std::vector<int16_t> near(far.size(), 0);
        SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
        ASSERT_NE(st, nullptr);
        speex_echo_state_reset(st.get());
        float residual[kBins];
        std::vector<int16_t> out(kN);
        std::vector<int32_t> counts;
        for (size_t b = 0; (b + 1) * kN <= far.size(); ++b) {
            speex_echo_cancellation(st.get(), near.data() + b * kN, far.data() + b * kN, out.data(),
                                    nullptr);
            aec_residual_echo_estimate(st.get(), residual, out.data(), nullptr);
            counts.push_back(st->estimator.far_onset_count);
        }
        // Block 0 is the onset of a fresh canceller; then the count runs down to 0.
        for (int32_t b = 0; b < 10; ++b) ASSERT_EQ(counts[static_cast<size_t>(b)], 9 - b) << b;
        for (size_t b = 10; b < counts.size(); ++b) {
            const int32_t since = c.onset_block < 0 ? -1 : static_cast<int32_t>(b) - c.onset_block;
            const int32_t expected = since >= 0 && since <= 9 ? 9 - since : 0;
            ASSERT_EQ(counts[b], expected) << "block " << b;
        }
    }
}

TEST(ResidualEchoEstimate, NullArgumentsAreRefusedWithALogLine) {
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
    ASSERT_NE(st, nullptr);
    float residual[kBins];
    std::fill(residual, residual + kBins, 7.0f);
    testkit::ApmLogCapture log;
    aec_residual_echo_estimate(nullptr, residual, nullptr, nullptr);
    aec_residual_echo_estimate(st.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(log.Count("aec_residual_echo_estimate: null state or output"), 2u) << log.Joined();
    EXPECT_EQ(residual[0], 7.0f);
    // A null noise estimate counts as no noise.
    aec_residual_echo_estimate(st.get(), residual, nullptr, nullptr);
    EXPECT_TRUE(AllFinite(residual, kBins));
}

}  // namespace residual_echo_estimate_test
