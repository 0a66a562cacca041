// The speex path's preprocessor allocates only when it is made: processing blocks and answering
// requests, with and without a canceller and in every NLP mode, allocates nothing; nor do the real
// canceller and its residual-echo estimator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/audio/processing/aec/AecResidualEcho.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"
#include "engine/audio/processing/aec/SpeexPreprocess.h"
#include "engine/audio/processing/aec/tests/support/FakeCanceller.h"
#include "testing/AllocationCounter.h"

// Sets up the states and buffers first, then starts an allocation counter, drives blocks and
// requests, and expects a count of zero. The first test uses a fake canceller that reports a fixed
// residual spectrum, and steps through modes 0 to 6 with it attached and detached. The second
// feeds noise through the real canceller and passes the output on to the preprocessor, with the
// same mode set in both.
TEST(SpeexPreprocessAllocations, NoBlockOrRequestAllocates) {
    constexpr int kN = 128;
    zanfo_apm::SpeexPreprocessPtr st(zanfo_apm::speex_preprocess_state_init(kN, 16000));
    ASSERT_NE(st, nullptr);
    aec_test::FakeCanceller fake;
    fake.Report(std::vector<float>(zanfo_apm::kAecResidualEchoBins, 5e4f));
    fake.last_noise.resize(zanfo_apm::kAecResidualEchoBins);  // the fake's own record
    std::vector<int16_t> x(kN);
    // Repeatable samples from -10000 to 9999: i = 3 gives 23757 % 20000 - 10000 = -6243.
    for (int i = 0; i < kN; ++i) x[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);

    ASSERT_EQ(fake.Attach(st.get()), 0);

    // Started after the last setup step, since the vectors filled above allocate and would be
    // counted too.
    testkit::AllocationCounter counter;
    for (int32_t mode = 0; mode <= 6; ++mode) {
        ASSERT_EQ(
            zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetNlpMode, &mode), 0);
        for (bool attached : {true, false}) {
            // A null echo state detaches the canceller, so each mode runs 10 blocks with it and 10
            // without, 140 blocks in all.
            void* echo = attached ? fake.handle() : nullptr;
            ASSERT_EQ(
                zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetEchoState, echo),
                0);
            for (int blk = 0; blk < 10; ++blk) {
                ASSERT_EQ(zanfo_apm::speex_preprocess_run(st.get(), x.data()), 1);
            }
        }
    }
    float* gains = nullptr;
    int32_t prob = 0;
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetGains, &gains), 0);
    ASSERT_EQ(zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessGetProb, &prob), 0);
    EXPECT_EQ(counter.Stop(), 0);
    // A zero count would prove little if the preprocessor had not consulted the fake; these two
    // call counters show that it did.
    EXPECT_GT(fake.estimate_calls, 0);
    EXPECT_GT(fake.residual_calls, 0);
}

TEST(SpeexPreprocessAllocations, TheRealCancellerAndItsEstimatorAllocateNothingPerBlock) {
    constexpr int kN = 128;
    zanfo_apm::SpeexPreprocessPtr st(zanfo_apm::speex_preprocess_state_init(kN, 16000));
    zanfo_apm::SpeexEchoStatePtr echo(zanfo_apm::speex_echo_state_init_mc(kN, 5376, 1, 1));
    ASSERT_NE(st, nullptr);
    ASSERT_NE(echo, nullptr);
    zanfo_apm::speex_echo_state_reset(echo.get());
    ASSERT_EQ(
        zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetEchoState, echo.get()),
        0);
    std::vector<int16_t> near(kN), far(kN), out(kN);

    testkit::AllocationCounter counter;
    uint32_t seed = 1;
    for (int32_t mode : {0, 3, 5, 6}) {
        ASSERT_EQ(zanfo_apm::speex_echo_ctl(echo.get(), zanfo_apm::kSpeexEchoSetNlpMode, &mode), 0);
        ASSERT_EQ(
            zanfo_apm::speex_preprocess_ctl(st.get(), zanfo_apm::kPreprocessSetNlpMode, &mode), 0);
        for (int blk = 0; blk < 20; ++blk) {
            for (int i = 0; i < kN; ++i) {
                seed = seed * 69069u + 1u;
                // Spans the whole int16_t range: the top 16 bits, 0 to 65535, less 32768. From
                // seed 1 the first step gives 69070 >> 16 = 1, so far is -32767 and near, cut
                // toward zero, is -8191.
                far[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
                near[i] = static_cast<int16_t>(far[i] / 4);
            }
            ASSERT_EQ(zanfo_apm::speex_echo_cancellation(echo.get(), near.data(), far.data(),
                                                         out.data(), nullptr),
                      0);
            // Works in place on the canceller's output, so the preprocessor sees what the linear
            // stage leaves and not the raw near signal.
            ASSERT_EQ(zanfo_apm::speex_preprocess_run(st.get(), out.data()), 1);
        }
    }
    EXPECT_EQ(counter.Stop(), 0);
}
