// The phaser: silence for the first blocks, then an impulse repeating every 575 samples at 0.8
// times the one before, exactly the loop y[t] = e[t - 574] + 0.8 y[t - 575] over a lone
// equaliser with the phaser's gains; the modulated read within +-depth samples of the basic delay;
// configurations as a table, a refused one changing nothing (the fast sweep that would follow
// stays inside the line), bad blocks refused, and no allocation per block.

#include "engine/audio/effects/Phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/effects/ZeroedRecord.h"
#include "engine/audio/effects/tests/support/EffectLanesSetting.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_aem {
namespace phaser_test {
namespace {

std::unique_ptr<phaser_memory> MakePhaser() {
    auto p = std::make_unique<phaser_memory>();
    EXPECT_EQ(phaser_init(p.get()), 0);
    return p;
}

std::vector<int16_t> Process(phaser_memory* p, const std::vector<int16_t>& x, int n) {
    std::vector<int16_t> y(x.size());
    for (size_t at = 0; at + n <= x.size(); at += n) {
        int count = -1;
        EXPECT_EQ(phaser_proc(p, x.data() + at, n, y.data() + at, &count), 0);
        EXPECT_EQ(count, n);
    }
    return y;
}

std::vector<int16_t> Noise(size_t count, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-amplitude, amplitude);
    std::vector<int16_t> x(count);
    for (int16_t& v : x) v = static_cast<int16_t>(sample(random));
    return x;
}

TEST(PhaserTest, ImpulseRepeatsEvery575SamplesAtFourFifths) {
    auto p = MakePhaser();
    // The handle's configuration, the same as the creation values.
    ASSERT_EQ(phaser_cfg(p.get(), 44100, 0.013f, 0.0f, 2.0f, 0.8f), 0);
    EXPECT_EQ(p->basic, 573);
    EXPECT_EQ(p->linelen, 575);
    constexpr int kBlock = 441;
    std::vector<int16_t> x(kBlock * 40, 0);
    x[0] = 30000;
    const std::vector<int16_t> y = Process(p.get(), x, kBlock);
    for (int t = 0; t < 2 * kBlock; ++t) ASSERT_EQ(y[t], 0) << t;

    // The coloured input from an equaliser of its own.
    auto eq = std::make_unique<eq_memory>();
    ASSERT_EQ(eq_init(eq.get(), 44100, kEqBands), 0);
    ASSERT_EQ(eq_set_gains(eq.get(), kPhaserBandGains), 0);
    std::vector<int16_t> e(x.size());
    for (size_t at = 0; at < x.size(); at += kBlock) {
        int count = 0;
        ASSERT_EQ(eq_proc(eq.get(), x.data() + at, kBlock, e.data() + at, &count), 0);
    }
    for (size_t t = 0; t < y.size(); ++t) {
        const float fed = t >= 575 ? 0.8f * y[t - 575] : 0.0f;
        const int16_t expected = t >= 574 ? static_cast<int16_t>(fed + e[t - 574]) : 0;
        ASSERT_EQ(y[t], expected) << t;
    }
    // The peak of the coloured impulse comes back every 575 samples, 0.8 times smaller each time.
    const size_t peak = std::max_element(y.begin(), y.begin() + 4000) - y.begin();
    EXPECT_GT(y[peak], 10000);
    for (int k = 1; k <= 6; ++k)
        EXPECT_NEAR(y[peak + 575 * k], y[peak] * std::pow(0.8, k), 1.5 * k) << k;
}

TEST(PhaserTest, ModulatedReadStaysWithinTheDepth) {
    // A slow sweep (one cycle per block) over a line fed with a ramp: every output sample is a
    // line value between basic + 1 - depth and basic + 1 + depth samples back.
    auto p = MakePhaser();
    ASSERT_EQ(phaser_cfg(p.get(), 44100, 0.006f, 0.002f, 100.0f, 0.0f), 0);
    EXPECT_EQ(p->basic, 265);
    EXPECT_EQ(p->depth, 88);
    EXPECT_EQ(p->linelen, 265 + 176 + 2);
    // The equaliser's DC gain is 0.25: a slowly rising input comes out as a rising ramp.
    std::vector<int16_t> x(441 * 60);
    for (size_t t = 0; t < x.size(); ++t) x[t] = static_cast<int16_t>(t);
    const std::vector<int16_t> y = Process(p.get(), x, 441);
    int spread_low = 1 << 30, spread_high = -(1 << 30);
    for (size_t t = 441 * 20; t < y.size(); ++t) {
        // e is about (t - delay) / 4: the read position in samples back is (e[t] - y[t]) * 4.
        const int back = static_cast<int>(std::lround((static_cast<double>(t) / 4 - y[t]) * 4));
        spread_low = std::min(spread_low, back), spread_high = std::max(spread_high, back);
    }
    EXPECT_NEAR(spread_high - spread_low, 2 * 88, 12);
}

TEST(PhaserTest, ConfigurationsAndRefusals) {
    struct Case {
        const char* name;
        int rate;
        float delay_s, depth_s, lfo_hz, feedback;
        int result;
        int basic, depth, linelen;
        const char* log;  // expected line ending, or null for none
    };
    const Case cases[] = {
        {"handle setting", 44100, 0.013f, 0, 2, 0.8f, 0, 573, 0, 575, nullptr},
        {"48 kHz with depth", 48000, 0.013f, 0.005f, 1, 0.5f, 0, 624, 240, 1106, nullptr},
        {"depth equal to delay", 44100, 0.013f, 0.013f, 5000, 0.9f, 0, 573, 573, 1721, nullptr},
        {"longest line", 43073, 1.0f, 0, 2, 0.8f, 0, 43073, 0, 43075, nullptr},
        {"depth above delay", 44100, 0.013f, 0.02f, 2, 0.8f, -1, 573, 0, 575,
         "delay greater than basic delay !!!"},
        {"line over the history", 44100, 1.0f, 0, 2, 0.8f, -2, 573, 0, 575, ""},
        {"depth over the history", 44100, 0.5f, 0.3f, 2, 0.8f, -2, 573, 0, 575, ""},
        {"negative depth", 44100, 0.013f, -0.01f, 2, 0.8f, -2, 573, 0, 575, ""},
        {"NaN delay", 44100, NAN, 0, 2, 0.8f, -2, 573, 0, 575, ""},
        {"infinite lfo", 44100, 0.013f, 0, INFINITY, 0.8f, -2, 573, 0, 575, ""},
        {"NaN feedback", 44100, 0.013f, 0, 2, NAN, -2, 573, 0, 575, ""},
        {"rate 0", 0, 0.013f, 0, 2, 0.8f, -2, 573, 0, 575, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = MakePhaser();
        const float lfo = p->lfo, feedback = p->feedback;
        testkit::AemLogCapture log;
        EXPECT_EQ(phaser_cfg(p.get(), c.rate, c.delay_s, c.depth_s, c.lfo_hz, c.feedback),
                  c.result);
        EXPECT_EQ(p->basic, c.basic);
        EXPECT_EQ(p->depth, c.depth);
        EXPECT_EQ(p->linelen, c.linelen);
        if (c.result == 0) {
            EXPECT_FLOAT_EQ(p->lfo, c.lfo_hz / c.rate);
            EXPECT_EQ(p->feedback, c.feedback);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(p->lfo, lfo);
            EXPECT_EQ(p->feedback, feedback);
            ASSERT_EQ(log.lines().size(), 1u);
            const std::string& line = log.lines()[0];
            EXPECT_EQ(line.compare(line.size() - std::strlen(c.log), std::string::npos, c.log), 0)
                << line;
        }
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(phaser_cfg(nullptr, 44100, 0.013f, 0, 2, 0.8f), -2);
    EXPECT_EQ(phaser_init(nullptr), -2);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PhaserTest, RefusedDepthThenFastSweepStaysInsideTheLine) {
    auto p = MakePhaser();
    testkit::AemLogCapture log;
    // Refused: depth and the sweep rate are kept from before, so the read stays behind the write.
    EXPECT_EQ(phaser_cfg(p.get(), 44100, 0.013f, 0.02f, 20000.0f, 0.8f), -1);
    EXPECT_EQ(p->depth, 0);
    EXPECT_EQ(p->linelen, 575);
    EXPECT_EQ(p->lfo, 2.0f / 44100.0f);
    const std::vector<int16_t> x = Noise(1024 * 30, 20000, 5);
    const std::vector<int16_t> y = Process(p.get(), x, 1024);
    // The widest sweep that is accepted, end to end every other sample, over full blocks.
    ASSERT_EQ(phaser_cfg(p.get(), 44100, 0.013f, 0.013f, 11025.0f, 0.95f), 0);
    const std::vector<int16_t> z = Process(p.get(), x, 1024);
    EXPECT_NE(std::count(z.begin(), z.end(), 0), static_cast<long>(z.size()));
}

TEST(PhaserTest, BadBlocksAreRefusedAndChangeNothing) {
    auto p = MakePhaser();
    const std::vector<int16_t> warm = Noise(441 * 10, 10000, 2);
    Process(p.get(), warm, 441);
    std::vector<int16_t> in(2048, 100), out(2048, 7);
    struct Case {
        const char* name;
        const int16_t* in;
        int n;
        int16_t* out;
    };
    const Case cases[] = {
        {"over 1024", in.data(), 1025, out.data()},
        {"negative", in.data(), -3, out.data()},
        {"null input", nullptr, 441, out.data()},
        {"null output", in.data(), 441, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> line(p->line, p->line + kPhaserLineSamples);
        const int16_t lastout = p->lastout;
        testkit::AemLogCapture log;
        int count = -1;
        EXPECT_EQ(phaser_proc(p.get(), c.in, c.n, c.out, &count), -2);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), p->line));
        EXPECT_EQ(p->lastout, lastout);
        EXPECT_EQ(out, std::vector<int16_t>(2048, 7));
    }
    // Fields written behind the configuration's back are checked too.
    p->depth = p->basic + 1;
    testkit::AemLogCapture log;
    int count = -1;
    EXPECT_EQ(phaser_proc(p.get(), in.data(), 441, out.data(), &count), -2);
    EXPECT_EQ(phaser_proc(nullptr, in.data(), 441, out.data(), &count), -2);
    EXPECT_EQ(log.lines().size(), 2u);
    phaser_free(p.get());
    phaser_free(nullptr);
}

TEST(PhaserTest, InPlaceMatchesAndBlocksAllocateNothing) {
    EXPECT_LE(sizeof(phaser_memory), 256u * 1024u);
    auto a = MakePhaser();
    auto b = MakePhaser();
    ASSERT_EQ(phaser_cfg(a.get(), 44100, 0.013f, 0.004f, 2.0f, 0.7f), 0);
    ASSERT_EQ(phaser_cfg(b.get(), 44100, 0.013f, 0.004f, 2.0f, 0.7f), 0);
    const std::vector<int16_t> x = Noise(441 * 30, 15000, 8);
    std::vector<int16_t> y(x.size()), z = x;
    testkit::AllocationCounter counter;
    for (size_t at = 0; at < x.size(); at += 441) {
        int count = 0;
        phaser_proc(a.get(), x.data() + at, 441, y.data() + at, &count);
        phaser_proc(b.get(), z.data() + at, 441, z.data() + at, &count);
    }
    EXPECT_EQ(counter.Stop(), 0);
    EXPECT_EQ(y, z);
}

// The vector paths (the equaliser's transform and frame loops, the line feed of short blocks)
// give the scalar paths' samples bit for bit, for blocks shorter and longer than the loop delay.
TEST(PhaserTest, VectorPathsGiveTheScalarSamples) {
    struct Case {
        const char* name;
        float delay_s, depth_s, lfo_hz, feedback;
        int block;
    };
    const Case cases[] = {
        {"handle setting, 10 ms blocks", 0.013f, 0.0f, 2.0f, 0.8f, 441},
        {"short loop, blocks over it", 0.005f, 0.0f, 2.0f, 0.95f, 1024},
        {"swept", 0.013f, 0.004f, 2.0f, 0.7f, 441},
        {"odd blocks", 0.013f, 0.0f, 2.0f, -0.9f, 37},
    };
    std::vector<int16_t> x = Noise(44100, 20000, 31);
    for (size_t t = 0; t < x.size(); t += 3000)
        x[t] = 32767;  // clicks drive the line to its limits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> y[2];
        for (const bool lanes : {true, false}) {
            effects_testsupport::EffectLanesSetting setting(lanes);
            auto p = MakePhaser();
            ASSERT_EQ(phaser_cfg(p.get(), 44100, c.delay_s, c.depth_s, c.lfo_hz, c.feedback), 0);
            y[lanes] = Process(p.get(), x, c.block);
        }
        EXPECT_EQ(y[0], y[1]);
        EXPECT_GT(*std::max_element(y[1].begin(), y[1].end()), 1000);
    }
}

// The sweep follows every new setting: a record reconfigured after a silent block matches one
// configured that way from the start (silence leaves both records alike).
TEST(PhaserTest, ReconfiguredSweepMatchesAFreshRecord) {
    struct Setting {
        float delay_s, depth_s, lfo_hz;
    };
    const Setting first = {0.013f, 0.004f, 2.0f};
    const Setting changes[] = {
        {0.013f, 0.004f, 37.0f},  // only the rate
        {0.013f, 0.002f, 2.0f},   // only the depth
        {0.010f, 0.004f, 2.0f},   // only the delay
    };
    const std::vector<int16_t> silence(441, 0);
    const std::vector<int16_t> x = Noise(441 * 12, 12000, 21);
    for (const Setting& c : changes) {
        SCOPED_TRACE(testing::Message() << c.delay_s << " " << c.depth_s << " " << c.lfo_hz);
        auto changed = MakePhaser();
        auto fresh = MakePhaser();
        ASSERT_EQ(
            phaser_cfg(changed.get(), 44100, first.delay_s, first.depth_s, first.lfo_hz, 0.6f), 0);
        ASSERT_EQ(phaser_cfg(fresh.get(), 44100, c.delay_s, c.depth_s, c.lfo_hz, 0.6f), 0);
        Process(changed.get(), silence, 441);
        Process(fresh.get(), silence, 441);
        ASSERT_EQ(phaser_cfg(changed.get(), 44100, c.delay_s, c.depth_s, c.lfo_hz, 0.6f), 0);
        EXPECT_EQ(Process(changed.get(), x, 441), Process(fresh.get(), x, 441));
    }
}

// phaser_init starts over: a record that has run (its line holding a loud signal) and is made
// again gives a fresh record's samples, on a zero-filled record as on a value-initialised one.
TEST(PhaserTest, InitAfterUseMatchesAFreshRecord) {
    const std::vector<int16_t> loud = Noise(441 * 8, 30000, 5);
    const std::vector<int16_t> x = Noise(441 * 12, 12000, 6);
    auto used = MakePhaser();
    Process(used.get(), loud, 441);
    ASSERT_EQ(phaser_init(used.get()), 0);
    ZeroedPtr<phaser_memory> zeroed = MakeZeroedRecord<phaser_memory>();
    ASSERT_TRUE(zeroed);
    ASSERT_EQ(phaser_init(zeroed.get()), 0);
    const std::vector<int16_t> want = Process(MakePhaser().get(), x, 441);
    EXPECT_EQ(Process(used.get(), x, 441), want);
    EXPECT_EQ(Process(zeroed.get(), x, 441), want);
}

}  // namespace
}  // namespace phaser_test
}  // namespace zanfo_aem
