// The echo canceller core: framing of 160-sample frames into 128-sample blocks, the far ring and
// the known-delay correction, step sizes, configuration refusals, the speex stage's reset, the
// preprocessor path's gain and delay, the high bands, the far-burst budget, the first partition
// delay, the 8 kHz coherence band, and the dump files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/processing/aec/AecCore.h"
#include "engine/audio/processing/aec/AecFft.h"
#include "engine/audio/processing/aec/AecSuppressors.h"
#include "engine/base/FileUtils.h"
#include "platform/DataRoot.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::aec_core_test {
namespace {

constexpr int32_t kB = kAecBlockLength;
constexpr int32_t kF = kAecFrameLength;

AecCorePtr MakeCore(int32_t rate, int32_t nlpmode = 1) {
    AecCorePtr core(aec_core_create(0));
    if (!core) return core;
    if (aec_core_init(core.get(), rate) != 0) return nullptr;
    if (aec_core_set_config(core.get(), nlpmode, 0, 0) != 0) return nullptr;
    return core;
}

std::vector<float> Noise(size_t n, float amplitude, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    std::vector<float> x(n);
    for (float& v : x) v = std::round(dist(gen));
    return x;
}

// Runs whole frames of one band through the core; the far signal (may be empty) is buffered block
// by block as its samples arrive.
std::vector<float> RunFrames(AecCore* core, const std::vector<float>& near,
                             const std::vector<float>& far, int32_t known_delay = 0) {
    std::vector<float> out(near.size());
    size_t far_written = 0;
    for (size_t j = 0; j + kF <= near.size(); j += kF) {
        while (!far.empty() && far_written + kB <= std::min(far.size(), j + kF)) {
            aec_core_buffer_far_block(core, far.data() + far_written);
            far_written += kB;
        }
        const float* in[1] = {near.data() + j};
        float* o[1] = {out.data() + j};
        EXPECT_EQ(aec_core_process_frames(core, in, 1, kF, known_delay, o), 0);
    }
    return out;
}

// Frames are cut into blocks with a carry-over of 96 samples: the output is the block output
// delayed by 96 samples, and frames 1, 2, 3 take one block each, frame 4 two.
TEST(AecCoreFraming, OutputIsTheBlockOutputNinetySixSamplesLate) {
    for (const int32_t mode : {1, 4, 6}) {
        SCOPED_TRACE(mode);
        AecCorePtr framed = MakeCore(16000, mode);
        AecCorePtr blocked = MakeCore(16000, mode);
        ASSERT_TRUE(framed && blocked);
        const std::vector<float> near = Noise(8 * kF, 3000.0f, 5);
        const std::vector<float> out = RunFrames(framed.get(), near, {});

        const int32_t blocks_after_frame[8] = {1, 2, 3, 5, 6, 7, 8, 10};
        // The same blocks one by one; a ring never written gives zero far blocks.
        std::vector<float> expected(kAecCarryLength, 0.0f);
        const float zeros[kAecFftLength] = {};
        for (size_t b = 0; b < near.size() / kB; ++b) {
            float block_out[1][kB];
            aec_core_process_block(blocked.get(), zeros,
                                   reinterpret_cast<const float(*)[kB]>(near.data() + b * kB),
                                   block_out);
            expected.insert(expected.end(), block_out[0], block_out[0] + kB);
        }
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], expected[i]) << "sample " << i;
        }
        AecCorePtr counted = MakeCore(16000, mode);
        for (int32_t f = 0; f < 8; ++f) {
            const float* in[1] = {near.data() + f * kF};
            float frame[kF];
            float* o[1] = {frame};
            ASSERT_EQ(aec_core_process_frames(counted.get(), in, 1, kF, 0, o), 0);
            EXPECT_EQ(counted->noise_counter, blocks_after_frame[f]) << "frame " << f + 1;
        }
    }
}

// With no far block ever written the own filter has nothing to remove: e equals the near block.
TEST(AecCoreFraming, NoFarLeavesTheLinearStagePassingNear) {
    AecCorePtr core = MakeCore(16000, 1);
    ASSERT_TRUE(core);
    const std::vector<float> near = Noise(4 * kF, 2000.0f, 9);
    RunFrames(core.get(), near, {});
    // The error buffer's second half holds the last block's linear output: the last 128 samples.
    for (int32_t i = 0; i < kB; ++i) {
        ASSERT_EQ(core->error_buffer[kB + i], near[near.size() - kB + i]) << i;
    }
}

TEST(AecCoreFarBuffer, FullRingIsEmptiedBeforeTheNextBlock) {
    struct Case {
        int32_t written;
        int32_t unread;
    };
    for (const Case c : {Case{1, 1}, Case{100, 100}, Case{101, 1}, Case{150, 50}, Case{201, 1}}) {
        SCOPED_TRACE(c.written);
        AecCorePtr core = MakeCore(16000);
        ASSERT_TRUE(core);
        const std::vector<float> block(kB, 1.0f);
        for (int32_t i = 0; i < c.written; ++i) aec_core_buffer_far_block(core.get(), block.data());
        EXPECT_EQ(aec_block_buffer_size(core.get()), c.unread);
    }
}

// d = stored known delay - new known delay: (d - 32) / 128 blocks, truncated toward zero.
TEST(AecCoreFarBuffer, KnownDelayMovesTheReadPositionByWholeBlocks) {
    struct Case {
        int32_t known_delay;
        int32_t moved;  // blocks; the stored known delay becomes -128 * moved
    };
    const Case cases[] = {{0, 0},    {95, 0},  {-159, 0}, {-160, 1}, {-300, 2},
                          {-287, 1}, {96, -1}, {223, -1}, {224, -2}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.known_delay);
        AecCorePtr core = MakeCore(16000);
        ASSERT_TRUE(core);
        const std::vector<float> block(kB, 100.0f);
        for (int32_t i = 0; i < 20; ++i) aec_core_buffer_far_block(core.get(), block.data());
        aec_core_move_far_read(core.get(), 10);  // room to move both ways
        aec_core_set_system_delay(core.get(), 100 * kB);
        testkit::ApmLogCapture log;
        const std::vector<float> near(kF, 0.0f);
        const float* in[1] = {near.data()};
        float frame[kF];
        float* o[1] = {frame};
        ASSERT_EQ(aec_core_process_frames(core.get(), in, 1, kF, c.known_delay, o), 0);
        EXPECT_EQ(core->knownDelay, -kB * c.moved);
        EXPECT_EQ(log.Count("move_elements"), c.moved != 0 ? 1u : 0u) << log.Joined();
        // With the delay ignored nothing moves whatever the argument says.
        AecCorePtr agnostic = MakeCore(16000);
        aec_core_set_delay_agnostic(agnostic.get(), 1);
        ASSERT_EQ(aec_core_process_frames(agnostic.get(), in, 1, kF, c.known_delay, o), 0);
        EXPECT_EQ(agnostic->knownDelay, 0);
    }
}

TEST(AecCoreConfig, StepSizeAndThresholdFollowTheSwitches) {
    struct Case {
        int32_t refine, extended, rate;
        float step, threshold;
        int32_t partitions;
    };
    const Case cases[] = {
        {1, 0, 8000, 0.05f, 2e-6f, 12},   {1, 0, 16000, 0.05f, 1.5e-6f, 12},
        {1, 1, 8000, 0.05f, 1e-6f, 42},   {1, 1, 32000, 0.05f, 1e-6f, 42},
        {0, 1, 48000, 0.4f, 1e-6f, 42},   {0, 0, 8000, 0.6f, 2e-6f, 12},
        {0, 0, 16000, 0.5f, 1.5e-6f, 12}, {0, 0, 32000, 0.5f, 1.5e-6f, 12},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.refine << c.extended << " " << c.rate);
        AecCorePtr core = MakeCore(c.rate);
        ASSERT_TRUE(core);
        ASSERT_EQ(aec_core_set_extended_filter(core.get(), c.extended), 0);
        ASSERT_EQ(aec_core_set_refine_filter(core.get(), c.refine), 0);
        EXPECT_EQ(core->step_size, c.step);
        EXPECT_EQ(core->error_threshold, c.threshold);
        EXPECT_EQ(core->num_partitions, c.partitions);
        // Init keeps the switches and sets 12 partitions.
        ASSERT_EQ(aec_core_init(core.get(), c.rate), 0);
        EXPECT_EQ(core->step_size, c.step);
        EXPECT_EQ(core->num_partitions, 12);
    }
    // A core with its speex states stays within 512 KiB.
    EXPECT_LE(sizeof(AecCore) + sizeof(SpeexEchoState) + sizeof(SpeexPreprocessState) +
                  kAecFarBufferBlocks * kB * sizeof(float) + 64 * 1024,
              512u * 1024u);
    // From creation the extended switch is on: 12 partitions with the extended step.
    AecCorePtr fresh = MakeCore(16000);
    EXPECT_EQ(fresh->step_size, 0.4f);
    EXPECT_EQ(fresh->num_partitions, 12);
}

TEST(AecCoreConfig, BadArgumentsAreRefusedWithOneLogLineAndChangeNothing) {
    AecCorePtr core = MakeCore(32000, 2);
    ASSERT_TRUE(core);
    std::vector<float> near(kF, 0.0f);
    const float* in[3] = {near.data(), near.data(), near.data()};
    float frame[3][kF];
    float* o[3] = {frame[0], frame[1], frame[2]};
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    const std::vector<Case> cases = {
        {"nlpmode -1", [&] { return aec_core_set_config(core.get(), -1, 0, 0); }},
        {"nlpmode 7", [&] { return aec_core_set_config(core.get(), 7, 0, 0); }},
        {"metrics 2", [&] { return aec_core_set_config(core.get(), 1, 2, 0); }},
        {"rate 22050", [&] { return aec_core_init(core.get(), 22050); }},
        {"1 band at 32 kHz", [&] { return aec_core_process_frames(core.get(), in, 1, kF, 0, o); }},
        {"3 bands at 32 kHz", [&] { return aec_core_process_frames(core.get(), in, 3, kF, 0, o); }},
        {"4 bands", [&] { return aec_core_process_frames(core.get(), in, 4, kF, 0, o); }},
        {"100 samples", [&] { return aec_core_process_frames(core.get(), in, 2, 100, 0, o); }},
        {"null bands", [&] { return aec_core_process_frames(core.get(), nullptr, 2, kF, 0, o); }},
        {"null core", [&] { return aec_core_process_frames(nullptr, in, 2, kF, 0, o); }},
        {"null far", [&] { return aec_core_buffer_far_block(core.get(), nullptr); }},
        {"speex partitions 1", [&] { return aec_core_set_speex_partitions(core.get(), 1); }},
        {"speex partitions 43", [&] { return aec_core_set_speex_partitions(core.get(), 43); }},
        {"extended 2", [&] { return aec_core_set_extended_filter(core.get(), 2); }},
        {"null stats",
         [&] { return aec_core_get_echo_stats(core.get(), nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ApmLogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(core->nlpmode, 2);
        EXPECT_EQ(core->sample_rate, 32000);
        EXPECT_EQ(core->num_partitions, 12);
        EXPECT_EQ(core->speex_echo->M, kSpeexEchoMaxPartitions);
        EXPECT_EQ(core->output_count, static_cast<uint32_t>(kAecCarryLength));
    }
    EXPECT_EQ(aec_core_set_speex_partitions(core.get(), 2), 0);
    EXPECT_EQ(core->speex_echo->M, 2);
    aec_core_free(nullptr);
}

// A filter poisoned with NaN makes the speex stage count 50 a block; at the 40th it resets itself
// and the core refills its far-burst budget.
TEST(AecCoreSpeexStage, FortyInvalidBlocksResetTheCancellerAndRefillTheBudget) {
    AecCorePtr core = MakeCore(16000, 1);
    ASSERT_TRUE(core);
    ASSERT_EQ(aec_core_enable_speex(core.get(), 1), 0);
    const std::vector<float> far = Noise(2 * kB, 1000.0f, 1);
    const std::vector<float> near = Noise(kB, 1000.0f, 2);
    float out[1][kB];
    aec_core_process_block(core.get(), far.data(),
                           reinterpret_cast<const float(*)[kB]>(near.data()), out);
    core->speex_echo->W[3 * kSpeexEchoWindow + 5] = std::numeric_limits<float>::quiet_NaN();
    core->burst_budget = 3;
    testkit::ApmLogCapture log;
    for (int32_t block = 1; block <= 40; ++block) {
        SCOPED_TRACE(block);
        aec_core_process_block(core.get(), far.data(),
                               reinterpret_cast<const float(*)[kB]>(near.data()), out);
        EXPECT_EQ(core->burst_budget, block == 40 ? kAecFarBurstBudget : 3);
        EXPECT_TRUE(std::all_of(out[0], out[0] + kB, [](float v) { return std::isfinite(v); }));
    }
    EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
}

// Without far signal both pass-through paths show the framing and synthesis delay of 96 + 128
// samples: the preprocessor with no residual echo applies its fixed gain of about 0.983; the
// Wiener suppressor, while the far level is below 2, passes the error with gain 1 and no comfort
// noise, and its square-root Hann overlap-add restores the block.
TEST(AecCorePreprocessorPath, NoEchoGivesAFixedGainOneBlockLate) {
    struct Case {
        int32_t mode;
        double gain;
        double tolerance;
    };
    for (const Case c : {Case{6, 0.983, 0.002}, Case{4, 1.0, 1e-4}}) {
        SCOPED_TRACE(c.mode);
        AecCorePtr core = MakeCore(16000, c.mode);
        ASSERT_TRUE(core);
        const std::vector<float> near = Noise(40 * kF, 2000.0f, 3);
        const std::vector<float> out = RunFrames(core.get(), near, {});
        const size_t delay = kAecCarryLength + kB;
        for (size_t i = 0; i < kAecCarryLength; ++i) ASSERT_EQ(out[i], 0.0f) << i;
        double num = 0.0, den = 0.0, err = 0.0;
        for (size_t i = delay; i < out.size(); ++i) {
            num += static_cast<double>(out[i]) * near[i - delay];
            den += static_cast<double>(near[i - delay]) * near[i - delay];
        }
        const double gain = num / den;
        for (size_t i = delay; i < out.size(); ++i) {
            const double d = out[i] - gain * near[i - delay];
            err += d * d;
        }
        EXPECT_NEAR(gain, c.gain, c.tolerance);
        EXPECT_LT(err / den, 1e-4);
        EXPECT_NEAR(core->low_band_gain_mean, c.gain, c.tolerance);
    }
}

TEST(AecCorePreprocessorPath, HighBandGainIsCubedBelowPointThreeAndSilencedInDeviceModeTwo) {
    struct Case {
        float upper_mean;
        int32_t device_mode;
        float gain;
    };
    const Case cases[] = {{0.2f, 0, 0.008f},   {0.1f, 1, 0.001f}, {0.3f, 0, 0.3f},
                          {0.983f, 0, 0.983f}, {0.0f, 0, 0.0f},   {0.2f, 2, 0.0f},
                          {0.9f, 2, 0.0f}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.upper_mean << " mode " << c.device_mode);
        EXPECT_NEAR(aec_high_band_gain(c.upper_mean, c.device_mode), c.gain, 1e-6f);
    }
}

TEST(AecCorePreprocessorPath, HighBandsTakeTheUpperGainsAndDeviceModeTwoSilencesThem) {
    struct Case {
        int32_t rate;
        int32_t device_mode;
        bool silent;
    };
    for (const Case c : {Case{32000, 0, false}, Case{32000, 2, true}, Case{48000, 2, true},
                         Case{48000, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " mode " << c.device_mode);
        AecCorePtr core = MakeCore(c.rate, 6);
        ASSERT_TRUE(core);
        aec_core_set_audio_device_mode(core.get(), c.device_mode);
        const int32_t bands = c.rate / 16000;
        std::vector<std::vector<float>> near;
        for (int32_t b = 0; b < bands; ++b) near.push_back(Noise(20 * kF, 2000.0f, 10 + b));
        std::vector<std::vector<float>> out(bands, std::vector<float>(20 * kF));
        for (int32_t j = 0; j < 20 * kF; j += kF) {
            const float* in[3];
            float* o[3];
            for (int32_t b = 0; b < bands; ++b) {
                in[b] = near[b].data() + j;
                o[b] = out[b].data() + j;
            }
            ASSERT_EQ(aec_core_process_frames(core.get(), in, bands, kF, 0, o), 0);
        }
        for (int32_t b = 1; b < bands; ++b) {
            // Gains of about 0.983 pass unchanged: the high band is its previous block scaled.
            const size_t delay = kAecCarryLength + kB;
            double max_dev = 0.0, energy = 0.0;
            for (size_t i = delay; i < out[b].size(); ++i) {
                const double expected = c.silent ? 0.0 : 0.983 * near[b][i - delay];
                max_dev = std::max(max_dev, std::fabs(out[b][i] - expected));
                energy += out[b][i] * out[b][i];
            }
            if (c.silent) {
                EXPECT_EQ(energy, 0.0) << "band " << b;
            } else {
                EXPECT_LT(max_dev, 0.002 * 4 * 2000.0 + 1.0) << "band " << b;
            }
        }
    }
}

// The far-burst hold arms while the far level is above 500, at most 150 times until refilled.
TEST(AecCoreSuppressorState, FarBurstBudgetRunsOutAfterOneHundredFiftyHolds) {
    for (const int32_t rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        AecCorePtr core = MakeCore(rate);
        ASSERT_TRUE(core);
        const int32_t hold = 125 / core->mult;
        int32_t armed = 0;
        int32_t held = 0;
        for (int32_t i = 0; i < 400; ++i) {
            const int32_t budget = core->burst_budget;
            held += aec_far_hold_level(core.get(), 10000.0f);
            armed += core->burst_budget < budget;
        }
        EXPECT_EQ(armed, 150);
        EXPECT_EQ(held, 150 + hold - 1) << "the last hold counts down to its end";
        EXPECT_EQ(core->burst_budget, 0);
        EXPECT_EQ(core->budget_expired, 1);
        // The last hold ran out; a loud far end no longer holds.
        EXPECT_EQ(aec_far_hold_level(core.get(), 10000.0f), 0);
        ASSERT_EQ(aec_core_reset_echo_budget(core.get()), 0);
        EXPECT_EQ(core->burst_budget, 150);
        EXPECT_EQ(core->speex_echo->burst_budget, 150);
        EXPECT_EQ(aec_far_hold_level(core.get(), 10000.0f), 1) << "a refilled budget arms again";
        EXPECT_EQ(core->burst_budget, 149);
        EXPECT_EQ(core->budget_expired, 1) << "the expired flag stays until init";
        ASSERT_EQ(aec_core_init(core.get(), rate), 0);
        EXPECT_EQ(core->budget_expired, 0);
    }
}

// Before the first partition-delay measurement the coherence suppressor takes the current far
// spectrum: the far power of the coherence state follows the windowed spectrum of this far block.
TEST(AecCoreSuppressorState, FirstBlocksUseTheCurrentFarSpectrum) {
    AecCorePtr core = MakeCore(16000, 1);
    ASSERT_TRUE(core);
    ASSERT_EQ(core->partition_delay_index, -1);
    const std::vector<float> far = Noise(2 * kB, 3000.0f, 4);
    const std::vector<float> near = Noise(kB, 300.0f, 5);
    float out[1][kB];
    aec_core_process_block(core.get(), far.data(),
                           reinterpret_cast<const float(*)[kB]>(near.data()), out);
    float X[2][kAecBins];
    float magnitude[kAecBins];
    aec_windowed_fft(&core->work, far.data(), X, magnitude);
    for (int32_t k = 0; k < kAecBins; ++k) {
        const float x2 = std::max(X[0][k] * X[0][k] + X[1][k] * X[1][k], 15.0f);
        ASSERT_NEAR(core->coherence.sx[k], 0.9f + 0.1f * x2, 1e-4f * (1.0f + x2)) << k;
    }
    EXPECT_EQ(core->partition_delay_index, -1);
}

// Every mode at every rate with loud far and near signals: finite output in the 16-bit range.
// At 8 kHz the coherence suppressor's upper band ends at the last bin (ASan sees any overrun).
TEST(AecCoreSuppressorState, AllModesAndRatesStayFiniteAndInRange) {
    for (const int32_t rate : {8000, 16000, 32000}) {
        for (int32_t mode = 0; mode <= 6; ++mode) {
            for (const int32_t speex : {0, 1}) {
                SCOPED_TRACE(testing::Message() << rate << " mode " << mode << " speex " << speex);
                AecCorePtr core = MakeCore(rate, mode);
                ASSERT_TRUE(core);
                aec_core_enable_speex(core.get(), speex);
                const int32_t bands = rate <= 16000 ? 1 : rate / 16000;
                const size_t n = 60 * kF;
                std::vector<float> far = Noise(n, 12000.0f, 20);
                // Full-scale squares in the second half.
                for (size_t i = n / 2; i < n; ++i) far[i] = (i / 40) % 2 ? 32767.0f : -32768.0f;
                std::vector<float> near = Noise(n, 200.0f, 21);
                for (size_t i = 300; i < n; ++i) near[i] += 0.7f * far[i - 300];
                size_t far_written = 0;
                std::vector<float> out(bands * kF);
                for (size_t j = 0; j < n; j += kF) {
                    while (far_written + kB <= j + kF) {
                        aec_core_buffer_far_block(core.get(), far.data() + far_written);
                        far_written += kB;
                    }
                    aec_core_set_system_delay(core.get(), 4 * kF);
                    const float* in[3] = {near.data() + j, near.data() + j, near.data() + j};
                    float* o[3] = {out.data(), out.data() + kF, out.data() + 2 * kF};
                    ASSERT_EQ(aec_core_process_frames(core.get(), in, bands, kF, 0, o), 0);
                    for (float v : out) {
                        ASSERT_TRUE(std::isfinite(v));
                        ASSERT_LE(std::fabs(v), 32768.0f);
                    }
                }
            }
        }
    }
}

// Extreme divergence zeroes the normal filter before the next echo estimate; the extended
// filter is never zeroed.
TEST(AecCoreOwnFilter, ExtremeDivergenceZeroesOnlyTheNormalFilter) {
    for (const int32_t extended : {0, 1}) {
        SCOPED_TRACE(extended);
        AecCorePtr core = MakeCore(16000, 1);
        ASSERT_TRUE(core);
        aec_core_set_extended_filter(core.get(), extended);
        std::fill(core->filter_spectra[0], core->filter_spectra[0] + kAecPartitionFloats, 1000.0f);
        core->extreme_divergence = 1;
        const std::vector<float> far = Noise(2 * kB, 1000.0f, 7);
        const std::vector<float> near = Noise(kB, 1000.0f, 8);
        float out[1][kB];
        aec_core_process_block(core.get(), far.data(),
                               reinterpret_cast<const float(*)[kB]>(near.data()), out);
        float largest = 0.0f;
        for (int32_t i = 0; i < kAecPartitionFloats; ++i) {
            largest = std::max(largest, std::fabs(core->filter_spectra[0][i]));
        }
        if (extended) {
            EXPECT_GT(largest, 900.0f);
        } else {
            EXPECT_LT(largest, 10.0f) << "one adaptation step from zero";
        }
    }
}

// Metrics mode 0 leaves every level and statistic as reset; mode 1 fills the levels.
TEST(AecCoreMetrics, OnlyMetricsModeOneMeasures) {
    for (const int32_t metrics : {0, 1}) {
        SCOPED_TRACE(metrics);
        AecCorePtr core = MakeCore(16000, 1);
        ASSERT_TRUE(core);
        ASSERT_EQ(aec_core_set_config(core.get(), 1, metrics, 0), 0);
        const std::vector<float> far = Noise(400 * kF, 3000.0f, 30);
        std::vector<float> near(far.size());
        for (size_t i = 0; i < near.size(); ++i) near[i] = i >= 200 ? 0.5f * far[i - 200] : 0.0f;
        RunFrames(core.get(), near, far);
        EchoStats erl, erle, a_nlp;
        float fraction = 0.0f;
        ASSERT_EQ(aec_core_get_echo_stats(core.get(), &erl, &erle, &a_nlp, &fraction), 0);
        if (metrics == 0) {
            for (const EchoStats* s : {&erl, &erle, &a_nlp}) {
                EXPECT_EQ(s->counter, 0u);
                EXPECT_EQ(s->average, -100.0f);
            }
            EXPECT_EQ(fraction, -1.0f);
            EXPECT_EQ(core->far_level.minlevel, 1e17f);
            EXPECT_EQ(core->far_level.framelevel.count, 0u);
        } else {
            EXPECT_LT(core->far_level.minlevel, 1e17f);
            EXPECT_GE(fraction, 0.0f);
            EXPECT_TRUE(std::isfinite(erle.average));
        }
    }
}

// Full-scale near squares without far signal drive the smoothed output levels of the coherence
// and Wiener suppressors past the 16-bit range: they saturate (UBSan sees an overflowing
// conversion) and the output stays finite.
TEST(AecCoreSuppressorState, FullScaleLevelsSaturate) {
    for (const int32_t mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        AecCorePtr core = MakeCore(16000, mode);
        ASSERT_TRUE(core);
        std::vector<float> near(200 * kF);
        for (size_t i = 0; i < near.size(); ++i) near[i] = (i / 128) % 2 ? 32767.0f : -32768.0f;
        const std::vector<float> out = RunFrames(core.get(), near, {});
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_EQ(core->suppressed_level, 32767);
    }
}

// Known answers of the overdrive: v[1] = 0.1, c[1] = 1.0884, c[10] = 1.2795, v[128] = 0.4,
// c[128] = 2. An upper bin between fbh and fb is weighted toward fb.
TEST(AecCoreSuppressorCurves, OverdriveWeightsTowardTheFeedbackGainAndRaises) {
    struct Case {
        int32_t bin;
        float h, s, fb, fbh;
        double expected;
    };
    const Case cases[] = {
        {1, 0.8f, 1.0f, 0.5f, 0.0f, std::pow(0.1 * 0.5 + 0.9 * 0.8, 1.0884)},
        {10, 0.5f, 1.0f, 0.9f, 0.0f, std::pow(0.5, 1.2795)},
        {128, 0.5f, 1.0f, 0.9f, 0.2f, std::pow(0.4 * 0.9 + 0.6 * 0.5, 2.0)},
        {128, 0.1f, 2.0f, 0.9f, 0.2f, std::pow(0.1, 4.0)},
        {0, -0.5f, 3.0f, 0.9f, 0.2f, 0.0},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.bin);
        float h[kAecBins] = {};
        h[c.bin] = c.h;
        aec_overdrive(h, c.s, c.fb, c.fbh);
        EXPECT_NEAR(h[c.bin], c.expected, 1e-5);
    }
}

TEST(AecCoreDumps, EachSetGetsItsOwnNumberAndFreeingNeverReusesOne) {
    testkit::TempDir root;
    ASSERT_FALSE(root.path().empty());
    platform::SetDataRoot(root.path());
    const std::string docs = avbase::util::GetDocumentsDir();
    ASSERT_FALSE(docs.empty());
    testkit::ApmLogCapture log;
    AecCorePtr a = MakeCore(16000);
    AecCorePtr b = MakeCore(16000);
    ASSERT_EQ(aec_core_enable_dumps(a.get(), 1, 0), 0);
    ASSERT_EQ(aec_core_enable_dumps(b.get(), 1, 0), 0);
    const int32_t first = a->dump_counter;
    EXPECT_EQ(b->dump_counter, first + 1);
    a.reset();
    AecCorePtr c = MakeCore(16000);
    ASSERT_EQ(aec_core_enable_dumps(c.get(), 1, 0), 0);
    EXPECT_EQ(c->dump_counter, first + 2);
    for (const int32_t n : {first, first + 1, first + 2}) {
        for (const char* kind : {"near", "far", "out"}) {
            EXPECT_TRUE(
                std::filesystem::exists(docs + "/" + kind + "_inner_" + std::to_string(n) + ".pcm"))
                << kind << " " << n;
        }
    }
    // Three frames: three blocks of 128 samples in each file.
    const std::vector<float> near = Noise(3 * kF, 1000.0f, 6);
    RunFrames(c.get(), near, near);
    c.reset();
    for (const char* kind : {"near", "far", "out"}) {
        EXPECT_EQ(std::filesystem::file_size(docs + "/" + kind + "_inner_" +
                                             std::to_string(first + 2) + ".pcm"),
                  3u * kB * sizeof(int16_t))
            << kind;
    }
    // Identities are printed as pointers.
    EXPECT_EQ(log.Count("[core] dump files are created, inner, "), 3u) << log.Joined();
    EXPECT_EQ(log.Count("[core] dump files are closed, inner, "), 2u) << log.Joined();
    for (const std::string& line : log.lines()) {
        if (line.find("dump files") != std::string::npos) {
            EXPECT_NE(line.find(", 0x"), std::string::npos) << line;
        }
    }
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace zanfo_apm::aec_core_test
