// The speex-path linear echo canceller: creation limits, silence, the strongest-partition index,
// the partition-count request and the constraint's rotation, step sizes, reset, divergence,
// control requests, the residual for the preprocessor, full-scale input, allocations, the kernels
// and the packed transform, and echo return-loss enhancement against Debian's speexdsp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/RealFft.h"
#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/MdfKernels.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexFft.h"
#include "engine/audio/processing/aec/tests/support/EchoScenario.h"
#include "engine/audio/processing/aec/tests/support/SpeexdspReference.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::speex_echo_test {
namespace {

using aec_test_support::EchoScenario;

// Feeds synthetic far-end and near-end signals to the echo canceller in blocks of kN samples, and
// checks both what it returns and the fields of its state struct. Canceller tests mostly build a
// state with MakeCanceller, advance it with RunBlocks, then query it through speex_echo_ctl, the
// residual call or direct member access. The two scenarios are built once and shared between
// tests, while the adaptive state belongs to the test that created it. Log captures are opened at
// the point from which lines should count. The closing tests cover the vector kernels, the packed
// transform and a comparison with speexdsp.
constexpr int32_t kN = kSpeexEchoFrame;
constexpr int32_t kW = kSpeexEchoWindow;

SpeexEchoStatePtr MakeCanceller() {
    // A length of 5376 samples is 42 partitions of 128, the largest count that creation accepts.
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
    if (st) speex_echo_state_reset(st.get());  // as the core does in its init
    return st;
}

// The room of the echo tests: direct path at 40 ms, RT60 250 ms.
const EchoScenario& NoiseScenario() {
    // A function-local static is built on the first call and reused by later tests, so they all
    // see identical samples. It holds 8 s at 16 kHz, which is 128000 samples or 1000 blocks; block
    // ranges taken from it have to end at or before block 1000.
    static const EchoScenario scenario =
        aec_test_support::MakeScenario(aec_test_support::WhiteNoise(8.0, -20.0, 7),
                                       aec_test_support::RoomResponse(40.0, 250.0, 3), -60.0, 11);
    return scenario;
}

// Noise whose level alternates every 250 ms between its own and 18 dB below: unlike steady noise,
// the changing far power lets the leak estimate see the residual echo while the filter converges.
std::vector<int16_t> BurstNoise(double seconds, double dbfs, uint32_t seed) {
    std::vector<int16_t> far = aec_test_support::WhiteNoise(seconds, dbfs, seed);
    for (size_t i = 0; i < far.size(); ++i) {
        // At 16 kHz, 4000 samples are 250 ms, so samples 0 to 3999 keep their level and 4000 to
        // 7999 are divided by 8, which is 18 dB. The integer division truncates toward zero, so a
        // sample smaller than 8 in magnitude becomes 0.
        if ((i / 4000) % 2 == 1) far[i] = static_cast<int16_t>(far[i] / 8);
    }
    return far;
}

// Uses the same noise seed, room and remaining arguments as NoiseScenario, so the alternating
// level is what sets the two apart.
const EchoScenario& BurstScenario() {
    static const EchoScenario scenario = aec_test_support::MakeScenario(
        BurstNoise(8.0, -20.0, 7), aec_test_support::RoomResponse(40.0, 250.0, 3), -60.0, 11);
    return scenario;
}

// Runs blocks [first, first + count) of a scenario; the output of those blocks.
std::vector<int16_t> RunBlocks(SpeexEchoState* st, const EchoScenario& s, size_t first,
                               size_t count, int32_t* index = nullptr) {
    // The blocks are read straight from the scenario with no bounds check, so first + count has to
    // stay within its length. A count of 0 is allowed: it leaves the state alone and returns an
    // empty vector.
    std::vector<int16_t> out(count * kN);
    int32_t d = 0;
    for (size_t b = 0; b < count; ++b) {
        const size_t at = (first + b) * kN;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a failed block the run therefore goes on.
        EXPECT_EQ(speex_echo_cancellation(st, s.near.data() + at, s.far.data() + at,
                                          out.data() + b * kN, &d),
                  0);
    }
    // This is the index of the last block run, or 0 when count was 0.
    if (index) *index = d;
    return out;
}

bool AllFinite(const float* v, size_t n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}

// The time-domain taps of filter slot j.
std::vector<float> Taps(const SpeexEchoState* st, int32_t j) {
    // Slots lie one after another in W, each a packed spectrum of kW floats. The inverse transform
    // gives kW taps, of which the first kN are the partition's own response; the constraint is
    // what drives the second kN to zero.
    FftTable table;
    rdft_table_init(&table, kW);
    std::vector<float> taps(kW);
    rdft_inverse(&table, st->W + static_cast<size_t>(j) * kW, taps.data());
    return taps;
}

// Squares are formed in double, where the square of even the smallest float does not underflow. A
// result of exactly 0.0 therefore means that all the values are zero, and a NaN makes the
// comparison fail, which the reset test relies on.
double Energy(const float* v, size_t n) {
    double e = 0.0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

TEST(SpeexEchoCreate, AcceptsOnlyTheSupportedShapes) {
    struct Case {
        int32_t frame, length, mics, speakers;
        int32_t partitions;  // 0: refused
    };
    // The length is rounded up to whole partitions: 5300 / 128 = 41.4 gives 42, and 129 gives 2.
    // Accepted counts run from 2 to 42, so 128 samples (one partition) and 5377 samples (43
    // partitions) are both refused. The last cases vary the frame size and the channel counts,
    // which have to be 128, 1 and 1.
    const Case cases[] = {
        {128, 5376, 1, 1, 42}, {128, 5300, 1, 1, 42}, {128, 256, 1, 1, 2},  {128, 129, 1, 1, 2},
        {128, 128, 1, 1, 0},   {128, 0, 1, 1, 0},     {128, 5377, 1, 1, 0}, {128, -5376, 1, 1, 0},
        {64, 5376, 1, 1, 0},   {0, 5376, 1, 1, 0},    {128, 5376, 2, 1, 0}, {128, 5376, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.frame << " " << c.length << " " << c.mics << " " << c.speakers);
        // Opened inside the loop so that the count below covers this one creation.
        testkit::ApmLogCapture log;
        SpeexEchoStatePtr st(speex_echo_state_init_mc(c.frame, c.length, c.mics, c.speakers));
        if (c.partitions == 0) {
            EXPECT_EQ(st, nullptr);
            EXPECT_EQ(log.Count("speex_echo_state_init_mc"), 1u) << log.Joined();
        } else {
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->M, c.partitions);
        }
    }
}

TEST(SpeexEchoCreate, StartsWithTheDocumentedValues) {
    testkit::ApmLogCapture log;
    // Created directly and not through MakeCanceller, because the reset there would hide the
    // values that creation itself leaves.
    SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, 5376, 1, 1));
    ASSERT_NE(st, nullptr);
    // Creation names the SIMD kernel set in use.
    EXPECT_EQ(log.Count("[MDF] use sse2 \n"), mdf_kernels().simd == 1 ? 1u : 0u) << log.Joined();
    // Both variables start at something other than the expected answer, so a request that returned
    // 0 without writing would be caught.
    int32_t index = 0, expired = 1;
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetDelayIndex, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetBurstExpired, &expired), 0);
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(st->burst_budget, 150);
    EXPECT_EQ(st->envelope.level, 0.0f);  // configured, never reset
    // These three follow from the block duration, 128 / 16000 = 0.008 s: the average is that
    // value, beta0 twice it and beta_max half of it. The control test checks the same ratios at
    // 8000 Hz.
    EXPECT_FLOAT_EQ(st->spec_average, 0.008f);
    EXPECT_FLOAT_EQ(st->beta0, 0.016f);
    EXPECT_FLOAT_EQ(st->beta_max, 0.004f);
    for (int32_t k = 0; k <= kN; ++k) EXPECT_EQ(st->power_1[k], 1.0f);
    for (int32_t j = 0; j < kSpeexEchoMaxPartitions; ++j) EXPECT_FLOAT_EQ(st->prop[j], 0.9f);
    // The window is power-complementary and rises from 0 to 1 over the first half.
    EXPECT_EQ(st->window[0], 0.0f);
    EXPECT_NEAR(st->window[kN], 1.0f, 1e-6f);
    for (int32_t i = 0; i < kN; ++i) {
        // A block weighted twice by this window and overlap-added at half its length comes back at
        // its original level, because the squares at i and i + kN add up to 1.
        EXPECT_NEAR(st->window[i] * st->window[i] + st->window[i + kN] * st->window[i + kN], 1.0f,
                    1e-5f)
            << i;
        if (i > 0) EXPECT_GE(st->window[i], st->window[i - 1]) << i;
    }
}

TEST(SpeexEchoSilence, GivesSilenceZeroIndexAndNoSteps) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    const std::vector<int16_t> zeros(kN, 0);
    // The output, the residual and the index below are pre-filled with values silence should never
    // give, so a buffer left unwritten fails the test just as a wrong result does.
    std::vector<int16_t> out(kN, 1);
    std::vector<float> residual(kN + 1, -1.0f);
    for (int block = 0; block < 200; ++block) {
        int32_t d = -7;
        ASSERT_EQ(speex_echo_cancellation(st.get(), zeros.data(), zeros.data(), out.data(), &d), 0);
        EXPECT_EQ(d, 0) << block;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; })) << block;
        EXPECT_EQ(st->divergence_count, 0) << block;
        ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
        // Compared exactly. With no energy anywhere the residual's ratios have zero on both sides,
        // and a 0 / 0 would show up here as NaN, which is not equal to 0.
        for (float r : residual) ASSERT_EQ(r, 0.0f) << block;
    }
    int32_t recorded = -1;
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetDelayIndex, &recorded), 0);
    // The recorded index is -1 until a block has been processed; even a silent block replaces it
    // with 0.
    EXPECT_EQ(recorded, 0);
    // Creation and reset leave these step weights at 1. Silence has to bring them down to 0,
    // otherwise the first far-end sound would meet a full step.
    for (int32_t k = 0; k <= kN; ++k) EXPECT_EQ(st->power_1[k], 0.0f) << k;
    EXPECT_EQ(st->sum_adapt, 0.0f);
    EXPECT_EQ(st->adapted, 0);
    // The smoothed energies are all zero here, so any quotient formed from them needs a guard to
    // remain a number.
    EXPECT_TRUE(std::isfinite(st->leak_estimate));
    EXPECT_TRUE(std::isfinite(st->estimator.cyd) && std::isfinite(st->estimator.cyo));
}

// The canceller finds the room: the index names the partition of the direct path, the impulse
// response (request 29) peaks there, and the echo falls.
TEST(SpeexEchoIndex, NamesThePartitionOfTheDirectPath) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    int32_t d = -1;
    RunBlocks(st.get(), NoiseScenario(), 0, 1, &d);
    EXPECT_EQ(d, 0);  // a zero filter has no partition with a norm above 1
    // Blocks 1 to 500 last 8 ms each, so the filter gets 4 s of noise to converge.
    RunBlocks(st.get(), NoiseScenario(), 1, 500, &d);
    // 40 ms at 16 kHz is 640 samples, and 640 / 128 = 5 exactly, so the direct path falls on the
    // first tap of partition 5.
    const int32_t direct_partition = 640 / kN;
    EXPECT_EQ(d, direct_partition);
    int32_t recorded = -1;
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetDelayIndex, &recorded), 0);
    EXPECT_EQ(recorded, direct_partition);
    int32_t size = 0;
    ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetImpulseResponseSize, &size), 0);
    ASSERT_EQ(size, kN * 42);
    std::vector<int32_t> response(static_cast<size_t>(size));
    ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetImpulseResponse, response.data()), 0);
    // The peak is sought by magnitude, since a strong tap may be negative.
    const auto peak = std::max_element(response.begin(), response.end(), [](int32_t a, int32_t b) {
        return std::abs(a) < std::abs(b);
    });
    // The response is laid out in time order across partitions: slot 5 starts at 5 * 128 = 640,
    // where the direct path lies.
    EXPECT_EQ(peak - response.begin(), 640);
}

TEST(SpeexEchoPartitions, RefusedCountsChangeNothing) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    // The list sits just outside the accepted range of 2 to 42 and at its extremes. INT32_MIN and
    // -1 would become huge sizes if they were ever used as unsigned counts.
    for (int32_t m : {-1, 0, 1, 43, 1000, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(m);
        testkit::ApmLogCapture log;
        EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &m), -1);
        EXPECT_EQ(st->M, 42);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.Contains(std::to_string(m))) << log.Joined();
    }
    // Blocks still run over the 42 partitions.
    int32_t d = -1;
    RunBlocks(st.get(), NoiseScenario(), 0, 20, &d);
    EXPECT_GE(d, 0);
    // Goes down and then up again on one state, so the last request brings back slots that were
    // idle for a while. Each count is followed by five blocks, which have to succeed, and the
    // reported response size has to track the new count.
    for (int32_t m : {2, 10, 42}) {
        EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &m), 0);
        EXPECT_EQ(st->M, m);
        int32_t size = 0;
        ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetImpulseResponseSize, &size), 0);
        EXPECT_EQ(size, kN * m);
        RunBlocks(st.get(), NoiseScenario(), 20, 5);
    }
}

// With ten partitions the constraint visits slot 0 and slots 1..9 in turn, and slots 10..41 are
// neither used nor touched, whether they were zero or held an adapted filter.
TEST(SpeexEchoPartitions, TenLeavesTheUpperSlotsAndRotatesTheConstraint) {
    struct Case {
        const char* name;
        size_t blocks_before;  // blocks with 42 partitions before the request
    };
    // With blocks_before at 0 the run below does nothing and the upper slots stay zero; after 300
    // blocks they hold a learned filter, which the energy check confirms before the request is
    // made.
    for (const Case c : {Case{"from creation", 0}, Case{"after adapting", 300}}) {
        SCOPED_TRACE(c.name);
        SpeexEchoStatePtr st = MakeCanceller();
        ASSERT_NE(st, nullptr);
        RunBlocks(st.get(), NoiseScenario(), 0, c.blocks_before);
        // Slots 10 to 41, copied before the count shrinks, to be compared after the 27 blocks.
        const std::vector<float> upper(st->W + 10 * kW, st->W + 42 * kW);
        if (c.blocks_before > 0) EXPECT_GT(Energy(upper.data(), upper.size()), 0.0);
        int32_t m = 10;
        ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &m), 0);
        std::vector<int> constrained(10, 0);
        // Slots 1 to 9 take turns, so 27 blocks are three full rounds. Any 27 consecutive counter
        // values hit each remainder of 9 three times, which makes the totals independent of where
        // the counter stood at the request.
        for (size_t b = 0; b < 27; ++b) {
            RunBlocks(st.get(), NoiseScenario(), c.blocks_before + b, 1);
            // Read after the block, because that is when the counter matches the slot that was
            // just constrained. A counter of 300 gives 300 % 9 + 1 = 4.
            const int32_t slot = st->cancel_count % 9 + 1;
            for (int32_t j : {0, slot}) {
                const auto taps = Taps(st.get(), j);
                const double head = Energy(taps.data(), kN), tail = Energy(taps.data() + kN, kN);
                // A constrained slot may keep no more than rounding noise in its second half, here
                // 90 dB below the first. The comparison is "at most" so that a slot that is still
                // all zero, with 0 on both sides, passes.
                EXPECT_LE(tail, 1e-9 * head) << "slot " << j << " block " << b;
            }
            constrained[static_cast<size_t>(slot)] += 1;
        }
        for (int32_t j = 1; j <= 9; ++j) EXPECT_EQ(constrained[static_cast<size_t>(j)], 3) << j;
        // Exact equality: the idle slots must not be written at all, not even with a value that
        // differs by rounding.
        EXPECT_TRUE(std::equal(upper.begin(), upper.end(), st->W + 10 * kW));
        EXPECT_TRUE(AllFinite(st->W, 10 * kW));
    }
}

// Step weights: none in silence; bounded by the leak-limited share of the far power before and
// after adaptation; the adaptation sum only grows with far energy.
TEST(SpeexEchoStepSize, FollowsTheFarEnergyAndTheAdaptationState) {
    struct Case {
        const char* name;
        // 0 works as a marker here and not as a level, so full-scale noise at 0 dBFS cannot be
        // requested through this table.
        double far_dbfs;  // 0: digital silence
        bool adapts;
    };
    const Case cases[] = {{"silent far", 0.0, false},
                          {"quiet far below the rate threshold", -90.0, false},
                          {"far noise bursts", -20.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> far =
            c.far_dbfs == 0.0 ? std::vector<int16_t>(3 * 16000, 0) : BurstNoise(3.0, c.far_dbfs, 5);
        const EchoScenario s = aec_test_support::MakeScenario(
            far, aec_test_support::RoomResponse(40.0, 250.0, 3), -60.0, 9);
        SpeexEchoStatePtr st = MakeCanceller();
        ASSERT_NE(st, nullptr);
        float previous_sum = 0.0f;
        bool adapted = false;
        // 3 s are 48000 samples, so 375 blocks.
        for (size_t b = 0; b < s.far.size() / kN; ++b) {
            // Taken before the block because the state may turn adapted during it. In that case
            // the tighter adapted bound applies already to the weights this block leaves.
            const bool was_adapted = st->adapted != 0;
            RunBlocks(st.get(), s, b, 1);
            EXPECT_GE(st->sum_adapt, previous_sum);
            // One block adds at most 0.25 to the adaptation sum, with a small allowance for
            // rounding in float.
            EXPECT_LE(st->sum_adapt - previous_sum, 0.25f + 1e-6f);
            previous_sum = st->sum_adapt;
            // 0.7 r + 0.3 RER e with r <= 0.5 e (0.3 e once adapted) and RER <= 0.3.
            const float share =
                was_adapted || st->adapted ? 0.7f * 0.3f + 0.09f : 0.7f * 0.5f + 0.09f;
            for (int32_t k = 0; k <= kN; ++k) {
                // The upper bound is a share of 0.44 before adaptation and 0.30 after it, divided
                // by the far power of the bin plus 10. The 10 keeps the bound finite in silence,
                // where it is 0.44 / 10 = 0.044; the factor 1.0001 absorbs rounding.
                ASSERT_GE(st->power_1[k], 0.0f) << k;
                ASSERT_LE(st->power_1[k], share / (st->power[k] + 10.0f) * 1.0001f)
                    << b << " " << k;
            }
            adapted = adapted || st->adapted != 0;
        }
        EXPECT_EQ(adapted, c.adapts);
        if (!c.adapts) EXPECT_EQ(st->sum_adapt, 0.0f);
        // The sum has to pass the partition count, 42. At no more than 0.25 per block that takes
        // over 168 blocks, which fits in the 375 run here; a shorter signal could fail for that
        // reason alone.
        if (c.adapts) EXPECT_GT(st->sum_adapt, static_cast<float>(st->M));
    }
}

TEST(SpeexEchoReset, ClearsTheAdaptiveStateAndKeepsTheHistories) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    int32_t d = -1;
    // The burst scenario is used because this test needs the adapted state, and the level changes
    // are what let the leak estimate get there.
    RunBlocks(st.get(), BurstScenario(), 0, 400, &d);
    ASSERT_EQ(st->adapted, 1);
    // Moved away from its default of 150, so that the check after the reset proves the value was
    // restored.
    int32_t budget = 3;
    ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetBurstBudget, &budget), 0);
    std::vector<float> residual(kN + 1);
    ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
    // Marker values planted by hand, so the checks do not depend on what the signal happened to
    // leave. The output spectrum and the limit count should be cleared, while low_a and H should
    // survive.
    st->estimator.psd_out[5] = 3.0f;
    st->estimator.low_a[5] = 4.0f;
    st->estimator.H[7] = 5.0f;
    st->estimator.forced_limit_count = 9;
    // Copies, not pointers: they have to hold the contents from before the reset for the
    // comparison below.
    const std::vector<float> near(st->near_history, st->near_history + 2 * kN);
    const std::vector<float> echo(st->echo_history, st->echo_history + 2 * kN);
    const std::vector<float> output(st->out_history, st->out_history + 2 * kN);
    const float envelope = st->envelope.level;

    speex_echo_state_reset(st.get());
    // The element count comes from sizeof, which is right as long as W and X are arrays inside the
    // state. Turned into pointers, they would shrink these checks to a couple of floats.
    EXPECT_EQ(Energy(st->W, sizeof(st->W) / sizeof(float)), 0.0);
    EXPECT_EQ(Energy(st->X, sizeof(st->X) / sizeof(float)), 0.0);
    EXPECT_EQ(Energy(st->E, kW), 0.0);
    EXPECT_EQ(Energy(st->x, kW), 0.0);
    EXPECT_EQ(Energy(st->power, kN + 1), 0.0);
    for (int32_t k = 0; k <= kN; ++k) EXPECT_EQ(st->power_1[k], 1.0f);
    EXPECT_EQ(st->adapted, 0);
    EXPECT_EQ(st->sum_adapt, 0.0f);
    EXPECT_EQ(st->cancel_count, 0);
    EXPECT_EQ(st->leak_estimate, 1.0f);
    EXPECT_EQ(st->spec_pey, 1.0f);
    EXPECT_EQ(st->burst_budget, 150);
    EXPECT_EQ(st->estimator.psd_out[5], 0.0f);
    EXPECT_EQ(st->estimator.cyd, 0.0f);
    EXPECT_EQ(st->estimator.forced_limit_count, 0);
    // Kept: histories, return-loss smoothers, the reference history, the recorded index.
    EXPECT_EQ(st->estimator.low_a[5], 4.0f);
    EXPECT_EQ(st->estimator.H[7], 5.0f);
    // The index of the last block stays readable after a reset, so it does not fall back to the -1
    // of a new state.
    EXPECT_EQ(st->delay_index, d);
    EXPECT_TRUE(std::equal(near.begin(), near.end(), st->near_history));
    EXPECT_TRUE(std::equal(echo.begin(), echo.end(), st->echo_history));
    EXPECT_TRUE(std::equal(output.begin(), output.end(), st->out_history));
    EXPECT_EQ(st->envelope.level, envelope);
    // And it adapts again.
    RunBlocks(st.get(), BurstScenario(), 400, 400);
    // The adaptation sum was cleared, so being adapted here has been earned again from the 400
    // blocks after the reset.
    EXPECT_EQ(st->adapted, 1);
}

// Invalid energies (a filter poisoned with NaN) output silence, keep the histories finite, and
// after 40 such blocks (50 counts each) the canceller resets itself once and logs it.
TEST(SpeexEchoDivergence, InvalidEnergiesResetAfterFortyBlocks) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    RunBlocks(st.get(), NoiseScenario(), 0, 200);
    // One NaN coefficient is enough: the products summed into the echo spectrum carry it into its
    // bin, and the inverse transform spreads it over the whole time block. Slot 3 is among the 42
    // in use, so every block meets it.
    st->W[3 * kW + 5] = std::numeric_limits<float>::quiet_NaN();
    testkit::ApmLogCapture log;
    for (int block = 1; block <= 41; ++block) {
        SCOPED_TRACE(block);
        const auto out = RunBlocks(st.get(), NoiseScenario(), 200 + static_cast<size_t>(block), 1);
        // The control call takes an untyped pointer, so each variable has to have the width its
        // request writes: the flag is 16 bits wide and the count 32.
        int16_t flag = -1;
        int32_t resets = -1;
        ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetResetFlag, &flag), 0);
        ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetResetCount, &resets), 0);
        EXPECT_TRUE(AllFinite(st->echo_history, 2 * kN));
        EXPECT_TRUE(AllFinite(st->echo_rounded, 2 * kN));
        EXPECT_TRUE(AllFinite(st->out_history, 2 * kN));
        // 40 blocks at 50 counts each make 2000. The reset comes at the end of block 40, whose
        // output is still silent; the flag, the count and the single log line all appear with that
        // block.
        if (block <= 40) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
            EXPECT_EQ(flag, block == 40 ? 1 : 0);
            EXPECT_EQ(resets, block == 40 ? 1 : 0);
            EXPECT_EQ(log.lines().size(), block == 40 ? 1u : 0u) << log.Joined();
        } else {
            // The flag reports the reset for the one block in which it happened and then drops,
            // while the count keeps its total.
            EXPECT_EQ(flag, 0);
            EXPECT_EQ(resets, 1);
            // The reset cleared the poisoned filter, so sound passes again in the very next block.
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; }));
            EXPECT_EQ(st->divergence_count, 0);
        }
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.Contains("reset number 1")) << log.Joined();
    EXPECT_TRUE(log.Contains("partition index " + std::to_string(st->delay_index))) << log.Joined();
    EXPECT_TRUE(AllFinite(st->W, sizeof(st->W) / sizeof(float)));
    std::vector<float> residual(kN + 1);
    ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
    EXPECT_TRUE(AllFinite(residual.data(), residual.size()));
}

// Blocks with invalid energies leave the leak estimate as it was, so that both residuals built on
// it stay finite while the canceller counts toward its reset. The filter diverges either poisoned
// with NaN or for real: full-scale squares once the partition count has gone down to 2 and up
// again over slots that hold an older filter and older far spectra.
TEST(SpeexEchoDivergence, LeakAndResidualsStayFiniteUntilTheReset) {
    struct Phase {
        int32_t partitions;
        int32_t half_period;  // of a full-scale square with near = -far; 0: noise, near = far / 2
        int32_t blocks;
    };
    struct Case {
        const char* name;
        bool poison;
        std::vector<Phase> phases;
    };
    // In the second case slots 2 to 10 learn during the first two phases, stand idle while two
    // partitions run, and return with stale contents when the count goes to 26. The block count of
    // a final phase is not used, hence the 0.
    const Case cases[] = {
        {"poisoned", true, {{42, 0, 100}, {42, 0, 0}}},
        {"partitions", false, {{11, 16, 2}, {11, 0, 32}, {2, 0, 2}, {2, 2, 54}, {26, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length sets the starting partition count, 11 in the second case. The later request
        // for 26 has to succeed anyway, so the creation length is no ceiling for it.
        SpeexEchoStatePtr st(speex_echo_state_init_mc(kN, c.phases[0].partitions * kN, 1, 1));
        ASSERT_NE(st, nullptr);
        speex_echo_state_reset(st.get());
        std::vector<int16_t> near(kN), far(kN), out(kN);
        std::vector<float> residual(kN + 1), estimate(kN + 1), noise_floor(kN + 1, 0.0f);
        uint32_t noise = 1;
        int32_t max_count = 0;
        int16_t reset = 0;
        // Taken by reference because the last phase is recognised by its address; a copy would
        // never match and the run would not continue until the reset.
        for (const Phase& phase : c.phases) {
            int32_t partitions = phase.partitions;
            ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &partitions), 0);
            // The signals are filled once per phase, and the same 128 samples are then fed again
            // for each of its blocks.
            for (int32_t i = 0; i < kN; ++i) {
                if (phase.half_period > 0) {
                    // The square starts low: with a half period of 16, samples 0 to 15 are -32768
                    // and 16 to 31 are 32767.
                    far[static_cast<size_t>(i)] = (i / phase.half_period) % 2 ? 32767 : -32768;
                    // -1 - far is used in place of -far because 32768 does not fit in 16 bits. It
                    // maps -32768 to 32767 and 32767 to -32768.
                    near[static_cast<size_t>(i)] =
                        static_cast<int16_t>(-1 - far[static_cast<size_t>(i)]);
                } else {
                    // A linear congruential step with unsigned wrap-around, which gives the same
                    // sequence on every run. The two shifts keep the top 12 bits, so far lies
                    // between 0 and 4095 and is never negative.
                    noise = noise * 1664525u + 1013904223u;
                    far[static_cast<size_t>(i)] = static_cast<int16_t>((noise >> 16) >> 4);
                    near[static_cast<size_t>(i)] =
                        static_cast<int16_t>(far[static_cast<size_t>(i)] / 2);
                }
            }
            // The last phase runs until the reset.
            const bool last = &phase == &c.phases.back();
            // The last phase stops at the reset or after 200 blocks, so a canceller that never
            // resets ends the loop and then fails the check on the flag.
            for (int32_t block = 0; last ? block < 200 && !reset : block < phase.blocks; ++block) {
                int32_t d = 0;
                ASSERT_EQ(
                    speex_echo_cancellation(st.get(), near.data(), far.data(), out.data(), &d), 0);
                ASSERT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetResetFlag, &reset), 0);
                // The highest count is recorded on the way, since the reset clears the counter and
                // the final value would tell nothing.
                max_count = std::max(max_count, st->divergence_count);
                ASSERT_TRUE(std::isfinite(st->spec_pey) && std::isfinite(st->spec_pyy)) << block;
                // The leak estimate has to stay between 0.005 and 1 in every block, the invalid
                // ones included, because both residuals below are scaled by it.
                ASSERT_GE(st->leak_estimate, 0.005f) << block;
                ASSERT_LE(st->leak_estimate, 1.0f) << block;
                ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
                ASSERT_TRUE(AllFinite(residual.data(), residual.size())) << block;
                aec_residual_echo_estimate(st.get(), estimate.data(), out.data(),
                                           noise_floor.data());
                ASSERT_TRUE(AllFinite(estimate.data(), estimate.size())) << block;
            }
            // The poisoned filter diverges in the phase after the first.
            if (c.poison) st->W[3 * kW + 5] = std::numeric_limits<float>::quiet_NaN();
        }
        // An invalid block adds 50, so this shows that the phases really produced one and the
        // finite results above were not gained on harmless input.
        EXPECT_GE(max_count, 50);
        EXPECT_EQ(reset, 1);
    }
}

TEST(SpeexEchoControl, UnknownRequestsAreRefusedWithTheirNumber) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    // The numbers lie below, between and above the known requests. A refusal must leave the
    // caller's value alone and log the number once, so that a mismatched caller can be found from
    // the log.
    for (int32_t request : {0, 1, 2, 4, 23, 26, 28, 41, 48, 49, -5, 1000}) {
        SCOPED_TRACE(request);
        int32_t value = 0;
        testkit::ApmLogCapture log;
        EXPECT_EQ(speex_echo_ctl(st.get(), request, &value), -1);
        EXPECT_EQ(value, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.Contains("request " + std::to_string(request))) << log.Joined();
    }
}

TEST(SpeexEchoControl, KnownRequestsAnswerAndRefuseBadValues) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    struct Get {
        int32_t request;
        int32_t expected;
    };
    // These are the answers before any block has run. The reset count is 0 although MakeCanceller
    // has already reset the state: it counts the canceller's own resets, not those a caller asks
    // for.
    for (const Get g :
         {Get{kSpeexEchoGetFrameSize, 128}, Get{kSpeexEchoGetSamplingRate, 16000},
          Get{kSpeexEchoGetImpulseResponseSize, 128 * 42}, Get{kSpeexEchoGetDelayIndex, -1},
          Get{kSpeexEchoGetResetCount, 0}, Get{kSpeexEchoGetBurstExpired, 0}}) {
        int32_t value = 12345;
        EXPECT_EQ(speex_echo_ctl(st.get(), g.request, &value), 0) << g.request;
        EXPECT_EQ(value, g.expected) << g.request;
    }
    // This request hands out a pointer into the state and not a copy, so it takes the address of a
    // pointer and the result must not outlive the state.
    float* history = nullptr;
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetFarHistory, &history), 0);
    EXPECT_EQ(history, st->x);
    float leak = -1.0f;
    EXPECT_EQ(speex_echo_ctl(st.get(), kSpeexEchoGetLeakEstimate, &leak), 0);
    EXPECT_EQ(leak, 1.0f);

    struct Set {
        int32_t request;
        int32_t value;
        int result;
    };
    // The entries run in order on one state, and the checks after the loop depend on that: the NLP
    // mode ends at 0, the burst budget at 150 and the rate at 8000. The pairs 7999 and 8000 for
    // the rate, and 6 and 7 for the mode, mark where acceptance changes.
    const Set sets[] = {
        {kSpeexEchoSetSamplingRate, 0, -1},     {kSpeexEchoSetSamplingRate, 7999, -1},
        {kSpeexEchoSetSamplingRate, 48001, -1}, {kSpeexEchoSetSamplingRate, -16000, -1},
        {kSpeexEchoSetNlpMode, -1, -1},         {kSpeexEchoSetNlpMode, 7, -1},
        {kSpeexEchoSetNlpMode, 6, 0},           {kSpeexEchoSetNlpMode, 0, 0},
        {kSpeexEchoSetDeviceMode, 2, 0},        {kSpeexEchoSetBurstBudget, 0, 0},
        {kSpeexEchoSetBurstBudget, 150, 0},     {kSpeexEchoSetSamplingRate, 8000, 0},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(testing::Message() << s.request << " " << s.value);
        // Saved before each request, so that a refusal can be shown to leave the rate, the value
        // derived from it and the mode unchanged.
        const float spec_average = st->spec_average;
        const int32_t rate = st->sampling_rate, mode = st->nlp_mode;
        testkit::ApmLogCapture log;
        int32_t value = s.value;
        EXPECT_EQ(speex_echo_ctl(st.get(), s.request, &value), s.result);
        if (s.result != 0) {
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(st->sampling_rate, rate);
            EXPECT_EQ(st->spec_average, spec_average);
            EXPECT_EQ(st->nlp_mode, mode);
        }
    }
    EXPECT_EQ(st->sampling_rate, 8000);
    // At 8000 Hz a block lasts 128 / 8000 = 0.016 s, so the three rate-dependent values are double
    // those at 16000 Hz. A rate change has to recompute them together.
    EXPECT_FLOAT_EQ(st->spec_average, 0.016f);
    EXPECT_FLOAT_EQ(st->beta0, 0.032f);
    EXPECT_FLOAT_EQ(st->beta_max, 0.008f);
    EXPECT_EQ(st->nlp_mode, 0);
    EXPECT_EQ(st->device_mode, 2);
    EXPECT_EQ(st->burst_budget, 150);

    // Null state or value: refused and logged, for every known request.
    for (int32_t request : {3, 24, 25, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}) {
        // One capture per request: the null value and the null state each have to log their own
        // line.
        testkit::ApmLogCapture log;
        int32_t value = 0;
        EXPECT_EQ(speex_echo_ctl(st.get(), request, nullptr), -1) << request;
        EXPECT_EQ(speex_echo_ctl(nullptr, request, &value), -1) << request;
        EXPECT_EQ(log.lines().size(), 2u) << request;
    }
}

TEST(SpeexEchoNullArguments, AreRefusedAndLogged) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    // One zero block serves as near end, far end and output at once in the calls below.
    std::vector<int16_t> block(kN, 0);
    std::vector<float> buffer(kW);
    // Opened after the canceller exists, so that lines logged by creation do not enter the count.
    testkit::ApmLogCapture log;
    EXPECT_EQ(speex_echo_cancellation(nullptr, block.data(), block.data(), block.data(), nullptr),
              -1);
    EXPECT_EQ(speex_echo_cancellation(st.get(), nullptr, block.data(), block.data(), nullptr), -1);
    EXPECT_EQ(speex_echo_cancellation(st.get(), block.data(), nullptr, block.data(), nullptr), -1);
    EXPECT_EQ(speex_echo_cancellation(st.get(), block.data(), block.data(), nullptr, nullptr), -1);
    EXPECT_EQ(speex_echo_get_residual(st.get(), nullptr), -1);
    EXPECT_EQ(speex_echo_get_residual(nullptr, buffer.data()), -1);
    EXPECT_EQ(aec_get_echo_blocks(nullptr, buffer.data(), buffer.data()), -1);
    speex_echo_state_reset(nullptr);
    speex_echo_state_destroy(nullptr);
    // The nine calls above are expected to leave eight lines in total, so adding or removing a
    // call changes this number.
    EXPECT_EQ(log.lines().size(), 8u) << log.Joined();
    // Refused calls return before they count as a block.
    EXPECT_EQ(st->cancel_count, 0);
    // A null delay pointer is allowed.
    EXPECT_EQ(speex_echo_cancellation(st.get(), block.data(), block.data(), block.data(), nullptr),
              0);
}

TEST(SpeexEchoHistories, HoldTheLastTwoBlocksForTheCore) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    const EchoScenario& s = NoiseScenario();
    std::vector<int16_t> previous_out;
    for (size_t b = 0; b < 300; ++b) {
        const auto out = RunBlocks(st.get(), s, b, 1);
        for (int32_t i = 0; i < kN; ++i) {
            // The newest block sits in the second half of each history and the one before it in
            // the first half. The comparison is exact, since a float holds any 16-bit sample
            // without rounding.
            ASSERT_EQ(st->near_history[kN + i], s.near[b * kN + i]);
            ASSERT_EQ(st->far_history[kN + i], s.far[b * kN + i]);
            ASSERT_EQ(st->out_history[kN + i], out[i]);
            // The first block has no predecessor, and previous_out is still empty then.
            if (b > 0) {
                ASSERT_EQ(st->near_history[i], s.near[(b - 1) * kN + i]);
                ASSERT_EQ(st->out_history[i], previous_out[i]);
            }
            // The pre-emphasised far history.
            const float prev = b * kN + i > 0 ? s.far[b * kN + i - 1] : 0.0f;
            // The filter is x[n] = far[n] - 0.9 far[n-1]. The previous sample comes from the block
            // before when i is 0, so this also checks that the filter memory crosses block
            // borders; just the very first sample takes 0.
            ASSERT_NEAR(st->x[kN + i], s.far[b * kN + i] - 0.9f * prev, 1e-3f);
        }
        previous_out = out;
    }
    // The rounded history is the de-emphasised echo estimate, rounded.
    std::vector<float> a(kW), b(kW);
    ASSERT_EQ(aec_get_echo_blocks(st.get(), a.data(), b.data()), 0);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), st->echo_history));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), st->echo_rounded));
    // Starts one sample into the newest block, because the recursion needs the sample before it.
    // That earlier value is rounded, so it may be 0.5 off and contributes 0.9 * 0.5; the rounding
    // of the current value adds another 0.5, and 0.01 covers float error, 0.96 in all.
    for (int32_t i = kN + 1; i < kW; ++i) {
        const float deemph = b[static_cast<size_t>(i - 1)] * 0.9f + a[static_cast<size_t>(i)];
        EXPECT_NEAR(b[static_cast<size_t>(i)], deemph, 0.5f + 0.9f * 0.5f + 1e-2f) << i;
    }
    // Either output may be left out, in contrast to the null state, which is refused.
    EXPECT_EQ(aec_get_echo_blocks(st.get(), nullptr, nullptr), 0);
}

TEST(SpeexEchoResidual, ScalesTheFarEndBeforeAdaptingAndStaysFinite) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    // Three blocks are 384 samples, less than the 640 of the direct path, so the filter cannot
    // have learned the room yet.
    RunBlocks(st.get(), BurstScenario(), 0, 3);
    ASSERT_EQ(st->adapted, 0);
    const std::vector<float> echo(st->echo_history, st->echo_history + kW);
    std::vector<float> residual(kN + 1);
    ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
    // The echo estimate is only read, and the residual has the shape of the far end's spectrum
    // (the raw far history, five times, 1.5 times, weighted by one factor).
    EXPECT_TRUE(std::equal(echo.begin(), echo.end(), st->echo_history));
    SpeexFft fft{};
    ASSERT_EQ(spx_fft_init(&fft, kW), 0);
    std::vector<float> far(kW), far_power(kN + 1);
    // 5 times 1.5 is 7.5. The exact scale matters little here, since the factor below takes up any
    // constant gain; what is compared is the shape over the bins.
    for (int32_t i = 0; i < kW; ++i) far[i] = 7.5f * st->far_history[i];
    spx_fft(&fft, far.data(), far.data());
    spx_fft_power(far.data(), kW, far_power.data());
    spx_fft_destroy(&fft);
    // The factor is read from a single bin and then has to explain all the others, which proves
    // that one common weight was applied to the whole spectrum.
    const float factor = residual[10] / far_power[10];
    EXPECT_GT(factor, 0.0f);
    for (int32_t k = 0; k <= kN; ++k) {
        EXPECT_NEAR(residual[k], factor * far_power[k], 1e-3f * factor * far_power[k] + 1e-6f) << k;
    }
    EXPECT_TRUE(AllFinite(residual.data(), residual.size()));
    EXPECT_GT(Energy(residual.data(), residual.size()), 0.0);
    // Both behave like a normalised correlation between 0 and 1, with a little room for rounding
    // at the top.
    for (float c : {st->estimator.cyd, st->estimator.cyo}) {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f + 1e-5f);
    }
    // Once adapted, the residual follows the echo estimate: far below the near power.
    RunBlocks(st.get(), BurstScenario(), 3, 600);
    ASSERT_EQ(st->adapted, 1);
    ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
    EXPECT_TRUE(AllFinite(residual.data(), residual.size()));
    EXPECT_GT(st->estimator.cyd, 0.5f);
}

// Sums over bands of a canceller's residual-echo power and of the output's power as the
// preprocessor sees it (the power-complementary window over the previous and the current output
// block, the same packed transform): the residual's share of the output per band.
class ResidualShare {
  public:
    ResidualShare() {
        spx_fft_init(&fft_, kW);
        spx_window(window_.data(), kW);
    }
    // The transform's tables belong to this object. Copying is disabled below because two copies
    // would destroy the same tables.
    ~ResidualShare() { spx_fft_destroy(&fft_); }
    ResidualShare(const ResidualShare&) = delete;
    ResidualShare& operator=(const ResidualShare&) = delete;

    // Expects consecutive blocks, the earlier one first. The window rises over the previous block
    // and falls over the current one, and the transform then works in place on the stack buffer.
    void Add(const int16_t* previous_out, const int16_t* out, const float* residual) {
        float frame[kW];
        for (int32_t i = 0; i < kN; ++i) {
            frame[i] = window_[static_cast<size_t>(i)] * previous_out[i];
            frame[kN + i] = window_[static_cast<size_t>(kN + i)] * out[i];
        }
        spx_fft(&fft_, frame, frame);
        float power[kN + 1];
        spx_fft_power(frame, kW, power);
        for (int32_t k = kLowFirst; k < kHighEnd; ++k) {
            const bool low = k < kLowEnd;
            // The loop covers bins 4 to 127, and bins 16 to 31, from 1 to just under 2 kHz, belong
            // to neither band. The last bin, at 8 kHz, is left out as well.
            if (!low && k < kHighFirst) continue;
            (low ? residual_low_ : residual_high_) += residual[k];
            (low ? out_low_ : out_high_) += power[k];
        }
    }
    // The ratio is taken of the sums, so loud blocks weigh more than quiet ones. At least one
    // block with output has to be added first, or this divides zero by zero.
    double LowDb() const { return 10.0 * std::log10(residual_low_ / out_low_); }
    double HighDb() const { return 10.0 * std::log10(residual_high_ / out_high_); }

  private:
    // 250-1000 Hz and 2-8 kHz at 16 kHz (62.5 Hz per bin).
    static constexpr int32_t kLowFirst = 4, kLowEnd = 16, kHighFirst = 32, kHighEnd = kN;
    SpeexFft fft_{};
    // Written with parentheses on purpose: with braces, std::vector would take kW as the value of
    // a single element and not as the size.
    std::vector<float> window_ = std::vector<float>(kW);
    double residual_low_ = 0.0, residual_high_ = 0.0, out_low_ = 0.0, out_high_ = 0.0;
};

// The residual weighs the echo left in the output as speexdsp's does: its balance between low
// and high frequencies, relative to the output's spectrum, stays within 8 dB of speexdsp's on the
// same input (an estimate taken in the pre-emphasised domain is 11-20 dB off). Its level lies
// above speexdsp's by design (leak factors of 2 to 30), never below.
TEST(SpeexEchoResidual, BalanceAcrossTheSpectrumMatchesSpeexdsp) {
    struct Case {
        const char* far;  // "noise" or a flite voice
        uint32_t seed;
    };
    // Each case has its own room, since seed + 1 sets it. For the two voices the seed does not
    // influence the speech itself, just the room and the scenario.
    for (const Case c : {Case{"noise", 41}, Case{"slt", 43}, Case{"rms", 47}}) {
        SCOPED_TRACE(c.far);
        std::vector<int16_t> far;
        if (std::string(c.far) == "noise") {
            far = aec_test_support::WhiteNoise(12.0, -20.0, c.seed);
        } else {
            std::string error;
            far = aec_test_support::FliteSpeech(c.far, 12.0, &error);
            ASSERT_FALSE(far.empty()) << error;
        }
        const EchoScenario s = aec_test_support::MakeScenario(
            std::move(far), aec_test_support::RoomResponse(40.0, 250.0, c.seed + 1), -60.0,
            c.seed + 2);
        SpeexEchoStatePtr ours = MakeCanceller();
        ASSERT_NE(ours, nullptr);
        // Same frame and tail length as MakeCanceller uses, so both cancellers can model the same
        // stretch of the room.
        aec_test_support::SpeexdspCanceller theirs(kN, 5376);
        ResidualShare share_ours, share_theirs;
        std::vector<int16_t> out_ours(kN, 0), out_theirs(kN, 0);
        std::vector<int16_t> previous_ours(kN, 0), previous_theirs(kN, 0);
        std::vector<float> residual(kN + 1);
        // 48000 / 128 = 375 blocks, the first 3 s, are left out of the sums while both filters
        // converge.
        const size_t first = 3 * 16000 / kN;
        for (size_t b = 0; b < s.near.size() / kN; ++b) {
            // After the swap the previous buffer holds the last output and the current one is free
            // to be overwritten. It happens ahead of the skip below, so the first block that is
            // summed already has its true predecessor.
            previous_ours.swap(out_ours);
            previous_theirs.swap(out_theirs);
            const int16_t* near = s.near.data() + b * kN;
            const int16_t* far_block = s.far.data() + b * kN;
            int32_t d = 0;
            ASSERT_EQ(speex_echo_cancellation(ours.get(), near, far_block, out_ours.data(), &d), 0);
            theirs.Process(near, far_block, out_theirs.data());
            if (b < first) continue;
            ASSERT_EQ(speex_echo_get_residual(ours.get(), residual.data()), 0);
            share_ours.Add(previous_ours.data(), out_ours.data(), residual.data());
            // The residual buffer is reused, so our values have to be added before this call
            // overwrites them.
            theirs.Residual(residual.data());
            share_theirs.Add(previous_theirs.data(), out_theirs.data(), residual.data());
        }
        // Subtracting the high band from the low band removes any overall level difference. With
        // -10 and -20 dB against -16 and -25 dB, the tilts are 10 and 9 and differ by 1, although
        // the levels are 5 to 6 dB apart.
        const double tilt_ours = share_ours.LowDb() - share_ours.HighDb();
        const double tilt_theirs = share_theirs.LowDb() - share_theirs.HighDb();
        std::printf(
            "%s: residual over output, 250-1000 Hz / 2-8 kHz: ours %.1f / %.1f dB, speexdsp "
            "%.1f / %.1f dB\n",
            c.far, share_ours.LowDb(), share_ours.HighDb(), share_theirs.LowDb(),
            share_theirs.HighDb());
        EXPECT_NEAR(tilt_ours, tilt_theirs, 8.0);
        // Never below speexdsp's estimate in either band.
        EXPECT_GT(share_ours.LowDb(), share_theirs.LowDb() - 1.0);
        // The 1 dB of slack allows for small differences between the two estimates.
        EXPECT_GT(share_ours.HighDb(), share_theirs.HighDb() - 1.0);
    }
}

TEST(SpeexEchoRobustness, FullScaleSquaresStayFinite) {
    struct Case {
        int far_period, near_period;
        bool near_is_echo;  // near = -far, else its own square
    };
    // Half the period is an integer division, so odd values round down: 37 switches every 18
    // samples and 3 every sample. A far period has to be at least 2, since half of it is a
    // divisor.
    const Case cases[] = {{2, 2, true}, {64, 37, false}, {256, 256, true}, {1000, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.far_period << " " << c.near_period);
        SpeexEchoStatePtr st = MakeCanceller();
        ASSERT_NE(st, nullptr);
        std::vector<int16_t> far(kN), near(kN), out(kN);
        std::vector<float> residual(kN + 1);
        for (int block = 0; block < 400; ++block) {
            for (int32_t i = 0; i < kN; ++i) {
                // Time runs on across blocks, so a period longer than a block, such as 256 or
                // 1000, keeps its phase.
                const int t = block * kN + i;
                far[static_cast<size_t>(i)] = (t / (c.far_period / 2)) % 2 ? -32768 : 32767;
                // The max keeps the divisor at 1 or more when half the near period rounds down to
                // 0.
                const int16_t own = (t / std::max(1, c.near_period / 2)) % 2 ? 32767 : -32768;
                near[static_cast<size_t>(i)] =
                    c.near_is_echo ? static_cast<int16_t>(-1 - far[static_cast<size_t>(i)]) : own;
            }
            int32_t d = -1;
            ASSERT_EQ(speex_echo_cancellation(st.get(), near.data(), far.data(), out.data(), &d),
                      0);
            // The index may be used to address a partition, so it has to lie in 0 to 41 even on
            // input like this.
            ASSERT_GE(d, 0);
            ASSERT_LT(d, 42);
            ASSERT_EQ(speex_echo_get_residual(st.get(), residual.data()), 0);
            ASSERT_TRUE(AllFinite(residual.data(), residual.size())) << block;
            ASSERT_TRUE(std::isfinite(st->leak_estimate)) << block;
            ASSERT_TRUE(AllFinite(st->power_1, kN + 1)) << block;
            ASSERT_TRUE(AllFinite(st->echo_history, kW)) << block;
            ASSERT_TRUE(AllFinite(st->W, sizeof(st->W) / sizeof(float))) << block;
        }
    }
}

TEST(SpeexEchoAllocation, NothingIsAllocatedPerBlock) {
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    // Fetched before counting starts. If this test runs on its own, the call builds the scenario,
    // and those allocations must not be charged to the canceller.
    const EchoScenario& s = NoiseScenario();
    std::vector<int16_t> out(kN);
    std::vector<float> residual(kN + 1), a(kW), b(kW);
    // Sized for the full 42 partitions, so it is large enough whatever count is set when the
    // response is requested.
    std::vector<int32_t> response(42 * kN);
    int32_t m = 20;
    // Counting begins here, with all buffers in place. No assertion runs until Stop, so what is
    // counted comes from the canceller calls.
    testkit::AllocationCounter counter;
    for (size_t block = 0; block < 200; ++block) {
        int32_t d = 0;
        speex_echo_cancellation(st.get(), s.near.data() + block * kN, s.far.data() + block * kN,
                                out.data(), &d);
        speex_echo_get_residual(st.get(), residual.data());
        aec_get_echo_blocks(st.get(), a.data(), b.data());
    }
    speex_echo_ctl(st.get(), kSpeexEchoSetPartitions, &m);
    speex_echo_ctl(st.get(), kSpeexEchoGetImpulseResponse, response.data());
    speex_echo_state_reset(st.get());
    EXPECT_EQ(counter.Stop(), 0);
}

TEST(MdfKernels, SimdVariantsMatchThePlainOnes) {
    // The plain functions are the reference; a null table means there is nothing to compare, and
    // the test is skipped and not passed.
    const MdfKernels* sse2 = mdf_kernels_sse2();
    if (!sse2) GTEST_SKIP() << "no SSE2 variants on this processor or build";
    std::mt19937 random(21);
    // The seed is fixed, so a mismatch can be reproduced.
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    constexpr int32_t kSlots = 42;
    std::vector<float> X(kSlots * kW), F(kSlots * kW), mu(kN + 1), E(kW);
    for (auto* v : {&X, &F, &mu, &E}) {
        for (float& f : *v) f = value(random);
    }
    // Step weights are never negative, so the random ones are folded to 0 to 1.
    for (float& f : mu) f = std::fabs(f) * 1e-3f;
    std::vector<float> y_plain(kW), y_simd(kW), phi_plain(kW), phi_simd(kW);
    mdf_echo_spectrum(X.data(), F.data(), y_plain.data(), kW, kSlots);
    sse2->echo_spectrum(X.data(), F.data(), y_simd.data(), kW, kSlots);
    mdf_weighted_gradient(mu.data(), 0.3f, X.data(), E.data(), phi_plain.data(), kW);
    sse2->weighted_gradient(mu.data(), 0.3f, X.data(), E.data(), phi_simd.data(), kW);
    // The same products per bin; only the order of the slots' sums may differ.
    float y_scale = 0.0f;
    // The echo is a sum over 42 slots that can nearly cancel in a bin. Its tolerance is therefore
    // taken from the largest bin, where a bound relative to the bin itself would be too strict.
    // The gradient has no such sum over slots and is compared value by value.
    for (float v : y_plain) y_scale = std::max(y_scale, std::fabs(v));
    for (int32_t i = 0; i < kW; ++i) {
        EXPECT_NEAR(y_simd[i], y_plain[i], 1e-6f * y_scale) << i;
        EXPECT_NEAR(phi_simd[i], phi_plain[i], 1e-6f * std::fabs(phi_plain[i])) << i;
    }
    std::vector<float> p_plain(kSlots), p_simd(kSlots);
    EXPECT_EQ(mdf_proportionate_weights(F.data(), kW, kSlots, p_plain.data()),
              sse2->proportionate_weights(F.data(), kW, kSlots, p_simd.data()));
    for (int32_t j = 0; j < kSlots; ++j)
        EXPECT_NEAR(p_simd[j], p_plain[j], 1e-6f * p_plain[j]) << j;
}

TEST(MdfKernels, ProportionateWeightsPickTheStrongestPartition) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, float>> taps;  // (slot, value of every tap)
        int32_t expected;
    };
    // With 256 values per slot, a fill of 0.25 has a norm of 4, 0.3 gives 4.8 and 0.5 gives 8, all
    // above the limit of 1. Nothing above that limit means index 0, and a tie goes to the lower
    // slot, so a later one has to be strictly larger to win.
    const Case cases[] = {
        {"zero filter", {}, 0},
        {"norms at most 1", {{4, 0.0f}}, 0},
        {"one strong slot", {{6, 0.5f}}, 6},
        {"tie between 3 and 7", {{3, 0.25f}, {7, 0.25f}}, 3},
        {"larger later slot", {{3, 0.25f}, {7, 0.3f}}, 7},
    };
    // The kernel set in use on this machine is checked against the same expectations as the plain
    // function, whichever set that is.
    const MdfKernels& table = mdf_kernels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> F(10 * kW, 0.0f), p(10), q(10);
        for (const auto& [slot, v] : c.taps) std::fill_n(F.begin() + slot * kW, kW, v);
        EXPECT_EQ(mdf_proportionate_weights(F.data(), kW, 10, p.data()), c.expected);
        EXPECT_EQ(table.proportionate_weights(F.data(), kW, 10, q.data()), c.expected);
        float sum = 0.0f;
        for (float w : p) sum += w;
        // The weights are shares that sum to a little under 1, also for a zero filter. None may be
        // 0, because a slot with no weight would get no update and could never start to learn.
        EXPECT_LT(sum, 0.99f);
        EXPECT_GT(sum, 0.8f);
        for (int32_t j = 0; j < 10; ++j) EXPECT_GT(p[j], 0.0f);
    }
}

TEST(SpeexFft, MatchesTheBaseTransformAndRestoresTheBlock) {
    // Includes 4, the smallest size accepted, and 256, the window of the canceller.
    for (int32_t n : {4, 16, 256, 512}) {
        SCOPED_TRACE(n);
        SpeexFft fft{};
        ASSERT_EQ(spx_fft_init(&fft, n), 0);
        FftTable table;
        rdft_table_init(&table, n);
        std::mt19937 random(static_cast<uint32_t>(n));
        std::uniform_real_distribution<float> value(-30000.0f, 30000.0f);
        std::vector<float> x(static_cast<size_t>(n)), ours(x.size()), base(x.size()),
            back(x.size());
        for (float& v : x) v = value(random);
        spx_fft(&fft, x.data(), ours.data());
        rdft_forward(&table, x.data(), base.data());
        float scale = 0.0f;
        for (float v : base) scale = std::max(scale, std::fabs(v));
        // The packed layout and the scaling have to agree with the base transform as well. The
        // tolerance follows the largest coefficient, since rounding error spreads over all of
        // them.
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(ours[i], base[i], 1e-5f * scale) << i;
        spx_ifft(&fft, ours.data(), back.data());
        // The forward and inverse calls undo each other with no scaling by the caller.
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-5f * 30000.0f) << i;
        // In place.
        std::vector<float> inplace(x);
        spx_fft(&fft, inplace.data(), inplace.data());
        // Exactly equal, because the canceller's callers pass the same buffer as input and output
        // and must get the same result.
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(inplace[i], ours[i]) << i;
        spx_fft_destroy(&fft);
    }
    // 2 and 4096 are powers of two and are refused too, so the size has limits at both ends and
    // not just a rule on its form.
    for (int32_t n : {-4, 0, 2, 3, 255, 2047, 2050, 4096}) {
        SpeexFft fft{};
        testkit::ApmLogCapture log;
        EXPECT_EQ(spx_fft_init(&fft, n), -1) << n;
        // A size of 0 marks a transform that cannot be used. The call below has to notice it,
        // leave the output untouched and log, which together with the refused creation makes two
        // lines. Destroying it afterwards is allowed.
        EXPECT_EQ(fft.n, 0);
        float in[4] = {1, 2, 3, 4}, out[4] = {0, 0, 0, 0};
        spx_fft(&fft, in, out);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(log.lines().size(), 2u) << log.Joined();
        spx_fft_destroy(&fft);
    }
}

// The linear stage alone against speexdsp's canceller (frame 128, tail 5376) on 8 s of white
// noise through the room: ERLE over seconds 4-8 at most 3 dB below.
TEST(SpeexEchoErle, WithinThreeDbOfSpeexdspOnNoise) {
    const EchoScenario& s = NoiseScenario();
    SpeexEchoStatePtr st = MakeCanceller();
    ASSERT_NE(st, nullptr);
    const auto ours = RunBlocks(st.get(), s, 0, s.far.size() / kN);
    aec_test_support::SpeexdspCanceller reference(kN, 5376);
    const auto theirs = reference.Run(s.near, s.far);
    // The first 4 s are left to convergence. The end, 128000 samples, is exactly the 1000 blocks
    // that were run.
    const size_t begin = 4 * 16000, end = 8 * 16000;
    const double erle_ours = aec_test_support::Erle(s.near, ours, begin, end);
    const double erle_theirs = aec_test_support::Erle(s.near, theirs, begin, end);
    RecordProperty("erle_ours", std::to_string(erle_ours));
    RecordProperty("erle_speexdsp", std::to_string(erle_theirs));
    std::printf("ERLE seconds 4-8: ours %.2f dB, speexdsp %.2f dB\n", erle_ours, erle_theirs);
    EXPECT_GE(erle_ours, erle_theirs - 3.0);
    // An absolute floor besides the relative one, so that a poor result from the reference could
    // not let a poor one here pass.
    EXPECT_GT(erle_ours, 20.0);
}

}  // namespace
}  // namespace zanfo_apm::speex_echo_test
