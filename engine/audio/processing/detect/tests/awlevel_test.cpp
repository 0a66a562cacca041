// The A-weighted level ratio: the weighting of a 100 Hz tone, the silent first second, a steady
// 10 dB lift driving the ratio toward 1, the hold after a loud block, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/processing/detect/AwLevel.h"
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"
#include "testing/DspLogCapture.h"

namespace awlevel_test_detail {

using namespace zanfo_apm;
using namespace detect_test_support;

constexpr int32_t kRate = 16000;
constexpr int32_t kBlock = kRate / 100;

std::unique_ptr<AwLevel> MakeLevel(int32_t aweight, int32_t windowms = 5000) {
    auto aw = std::make_unique<AwLevel>();
    aw->channel = 1;
    aw->samplerate = kRate;
    aw->windowms = windowms;
    aw->aweight = aweight;
    EXPECT_EQ(awlevel_cfg(aw.get()), 0);
    EXPECT_EQ(awlevel_reset(aw.get()), 0);
    return aw;
}

// Results of every 10 ms block.
std::vector<float> Feed(AwLevel* aw, const std::vector<int16_t>& pcm) {
    std::vector<float> out;
    for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock)
        out.push_back(awlevel_proc(aw, pcm.data() + at, kBlock));
    return out;
}

TEST(AwLevel, WeightingLowersA100HzToneBy19Decibels) {
    const auto tone = Tone(3.0, kRate, 100.0, -20.0);
    float mean[2] = {};
    for (int32_t aweight : {0, 1}) {
        auto aw = MakeLevel(aweight);
        Feed(aw.get(), tone);
        mean[aweight] = aw->lv.meandb;
    }
    EXPECT_NEAR(mean[0] - mean[1], 19.1f, 0.5f) << mean[0] << " " << mean[1];
}

// A steady 1 kHz floor at -60 dBFS.
std::vector<int16_t> Floor(double seconds) {
    return Tone(seconds, kRate, 1000.0, -60.0);
}

// The floor lifted by `lift` dB except for 6 blocks in every 100, which keep the noise level on
// the floor.
std::vector<int16_t> LiftedFloor(double seconds, double lift) {
    const auto floor = Floor(seconds);
    const auto loud = Tone(seconds, kRate, 1000.0, -60.0 + lift);
    std::vector<int16_t> out(floor.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = (i / kBlock) % 100 < 6 ? floor[i] : loud[i];
    return out;
}

TEST(AwLevel, SteadyLiftDrivesTheRatioTowardOneAfterASilentSecond) {
    auto aw = MakeLevel(0);
    const auto r = Feed(aw.get(), Concat(Floor(2.0), LiftedFloor(6.0, 11.5)));
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(r[i], 0.0f) << i;
    // Rising while the window fills, close to 1 once it is full of lifted blocks.
    EXPECT_GT(r[200 + 250], r[200 + 100]);
    EXPECT_GT(r.back(), 0.9f);
    EXPECT_LE(r.back(), 1.0f);
    // Without the lift nothing is flagged.
    auto flat = MakeLevel(0);
    EXPECT_EQ(Feed(flat.get(), Concat(Floor(2.0), LiftedFloor(6.0, 4.0))).back(), 0.0f);
}

TEST(AwLevel, LoudBlockHoldsTheFlagsFor200Blocks) {
    auto aw = MakeLevel(0);
    Feed(aw.get(), Concat(Floor(2.0), LiftedFloor(2.0, 11.5)));
    const auto bang = Tone(0.01, kRate, 1000.0, -30.0);
    const float before = awlevel_proc(aw.get(), bang.data(), kBlock);
    ASSERT_GT(aw->holdms, 0);
    // The loud block and the blocks whose envelope still lies 23 dB up re-arm the hold; then 200
    // blocks add nothing.
    const auto after = LiftedFloor(4.0, 11.5);
    int32_t last_loud = 0;
    std::vector<float> r;
    for (size_t at = 0; at + kBlock <= after.size(); at += kBlock) {
        r.push_back(awlevel_proc(aw.get(), after.data() + at, kBlock));
        if (aw->lv.meandb - aw->lv.noisedb > 23.0f) last_loud = static_cast<int32_t>(r.size());
    }
    ASSERT_LT(last_loud, 30);
    for (int32_t i = 0; i < last_loud + 199; ++i) ASSERT_EQ(r[i], before) << i;
    EXPECT_GT(r[last_loud + 230], before);
}

TEST(AwLevel, RefusalsLogAndChangeNothing) {
    testkit::ApmLogCapture log;
    auto aw = MakeLevel(1, 5000);
    const std::vector<int16_t> pcm(4000, 100);
    struct Case {
        int32_t n;
        int32_t windowms;
    };
    const Case cases[] = {
        {8, 5000},                                 // half a millisecond
        {0, 5000},    {-160, 5000}, {160, 10010},  // 1001 blocks
        {2401, 5000},                              // beyond the block scratch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        aw->windowms = c.windowms;
        log.clear();
        EXPECT_EQ(awlevel_proc(aw.get(), pcm.data(), c.n), -1.0f);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_EQ(aw->elapsedms, 0);
    }
    aw->windowms = 5000;
    log.clear();
    EXPECT_EQ(awlevel_proc(aw.get(), nullptr, 160), -1.0f);
    EXPECT_EQ(awlevel_proc(nullptr, pcm.data(), 160), -1.0f);
    EXPECT_EQ(awlevel_reset(nullptr), -1);
    EXPECT_EQ(awlevel_cfg(nullptr), -1);
    aw->channel = 3;
    EXPECT_EQ(awlevel_cfg(aw.get()), -1);
    EXPECT_EQ(awlevel_proc(aw.get(), pcm.data(), 160), -1.0f);
    EXPECT_EQ(log.lines().size(), 6u) << log.Joined();
    // A window of exactly 1000 blocks is taken.
    auto full = MakeLevel(0, 10000);
    EXPECT_EQ(awlevel_proc(full.get(), pcm.data(), 160), 0.0f);
}

// Silence, full-scale noise and clipped tones, mono and stereo, weighted or not: ratios in
// [0, 1], levels finite.
TEST(AwLevel, HostileInputStaysInRange) {
    for (int32_t channel : {1, 2}) {
        for (int32_t aweight : {0, 1}) {
            auto aw = std::make_unique<AwLevel>();
            aw->channel = channel;
            aw->samplerate = 48000;
            aw->windowms = 5000;
            aw->aweight = aweight;
            ASSERT_EQ(awlevel_cfg(aw.get()), 0);
            ASSERT_EQ(awlevel_reset(aw.get()), 0);
            const std::vector<std::vector<int16_t>> signals = {
                std::vector<int16_t>(96000, 0), Noise(2.0, 48000, 0.0, 2),
                Tone(2.0, 48000, 50.0, 10.0), std::vector<int16_t>(96000, 32767)};
            const int32_t n = 480 * channel;
            for (const auto& s : signals) {
                for (size_t at = 0; at + n <= s.size(); at += n) {
                    const float r = awlevel_proc(aw.get(), s.data() + at, n);
                    ASSERT_GE(r, 0.0f);
                    ASSERT_LE(r, 1.0f);
                }
                EXPECT_TRUE(std::isfinite(aw->lv.meandb));
                EXPECT_TRUE(std::isfinite(aw->lv.noisedb));
            }
        }
    }
}

}  // namespace awlevel_test_detail
