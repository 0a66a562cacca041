// The modulated echo: fixed-delay repeats and their gains, the modulated path against a direct
// model driven by the base generator, the vibrato's frequency swing and period from an STFT in
// numpy, saturation, refusals (code, one log line, nothing changed), no allocation per block.

#include "engine/audio/effects/ModulatedEcho.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/effects/tests/support/EffectLanesSetting.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::modulated_echo_test {
namespace {

// Drives AU_echo_proc over whole signals and compares the result with repeats worked out by hand,
// a direct model, or a spectrum measured in numpy. Make fills in the parameters, then calls cfg
// and clear in that order; RunBlocks cuts the signal into blocks of varying length, so histories
// and modulator phase must carry over between calls. A depth of 0 gives a fixed delay, any other
// depth a delay that swings around it. Refusal tests copy the record's bytes before the call and
// compare them afterwards.
static_assert(sizeof(AU_echo_memory) <= 256 * 1024, "the echo record stays within 256 KB");

// Fills output buffers before a call, so samples that were not written can be told from real
// silence.
constexpr int16_t kUntouched = 0x5A5A;

// The setups below are initialised by position, so reordering these fields would change their
// meaning without a compile error.
struct EchoSetup {
    int samplerate;
    int channels;
    float delay_ms, depth_ms, lfo_hz, wet, fb, dry;
};

// The voice changer engine's vibrato.
constexpr EchoSetup kVibrato = {44100, 1, 13.0f, 11.0f, 2.461f, 1.0f, 0.0f, 0.0f};

AuEchoPtr Make(const EchoSetup& s) {
    AuEchoPtr e(AU_echo_create());
    if (!e) return e;
    e->samplerate = s.samplerate;
    e->channels = s.channels;
    e->delay_ms = s.delay_ms;
    e->depth_ms = s.depth_ms;
    e->lfo_hz = s.lfo_hz;
    e->wet = s.wet;
    e->fb = s.fb;
    e->dry = s.dry;
    // cfg derives the working values from the parameters, and clear runs only if cfg accepted
    // them. Callers must test the pointer, which is null when either step was refused.
    if (AU_echo_cfg(e.get()) != kAuEchoOk || AU_echo_clear(e.get()) != kAuEchoOk) e.reset();
    return e;
}

// Runs the record over `in` in blocks whose lengths (frames) cycle through `blocks`, into a
// separate output or in place.
std::vector<int16_t> RunBlocks(AU_echo_memory* e, const std::vector<int16_t>& in,
                               const std::vector<int>& blocks, bool in_place = false) {
    // work is a copy, so in-place runs leave the caller's input intact. blocks must be non-empty
    // with positive lengths, or the loop would not advance.
    std::vector<int16_t> out(in.size(), kUntouched);
    std::vector<int16_t> work = in;
    size_t pos = 0;
    for (size_t b = 0; pos < in.size(); ++b) {
        // Lengths in blocks are frames while AU_echo_proc takes samples, hence the factor
        // channels. The last block is cut to the rest, which is still whole frames if the input
        // was.
        const size_t n = std::min<size_t>(blocks[b % blocks.size()] * e->channels, in.size() - pos);
        int16_t* dst = in_place ? work.data() + pos : out.data() + pos;
        EXPECT_EQ(AU_echo_proc(e, work.data() + pos, static_cast<int>(n), dst), kAuEchoOk);
        pos += n;
    }
    return in_place ? work : out;
}

std::vector<int16_t> Noise(size_t count, unsigned seed, double sigma = 5000.0) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<int16_t> x(count);
    // Clamped first, because converting a double outside the range of int16_t is undefined
    // behaviour.
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
    return x;
}

TEST(ModulatedEchoTest, FixedDelayRepeatsAtWetThenHalfThenQuarter) {
    struct Case {
        const char* name;
        int channels;
        float wet;
        std::vector<int> blocks;
        bool in_place;
    };
    const Case cases[] = {
        {"mono, wet 1, 10 ms blocks", 1, 1.0f, {80}, false},
        {"mono, wet 0.6, odd blocks in place", 1, 0.6f, {1, 1056, 77, 500}, true},
        {"stereo, wet 0.8, 10 ms blocks", 2, 0.8f, {80}, false},
        {"stereo, wet 1, odd blocks in place", 2, 1.0f, {13, 1056, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuEchoPtr e = Make({8000, c.channels, 100.0f, 0.0f, 0.0f, c.wet, 0.5f, 0.0f});
        ASSERT_TRUE(e);
        // 8000 Hz * 100 ms = 800 frames. The 1056-frame blocks are longer than this, so a repeat
        // can come from input of the same block.
        EXPECT_EQ(e->Echo_D, 800);
        const int frames = 4000;
        std::vector<int16_t> in(frames * c.channels, 0);
        // Left: 10000 at 0; right: -8000 at frame 37.
        const int starts[2] = {0, 37};
        const float amps[2] = {10000.0f, -8000.0f};
        for (int ch = 0; ch < c.channels; ++ch)
            in[starts[ch] * c.channels + ch] = static_cast<int16_t>(amps[ch]);
        const std::vector<int16_t> out = RunBlocks(e.get(), in, c.blocks, c.in_place);
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<int16_t> want(frames, 0);
            // The impulse itself is expected at full level although dry is 0 in this setup: with a
            // fixed delay the input passes unscaled and dry plays no part here.
            want[starts[ch]] = static_cast<int16_t>(amps[ch]);
            float repeat = amps[ch];
            for (int k = 1; starts[ch] + k * 800 < frames; ++k) {
                // wet scales what is heard but not what is fed back, so repeat is halved
                // separately. For 10000 and wet 0.6 this gives 6000, 3000, 1500 and 750 at frames
                // 800, 1600, 2400 and 3200.
                want[starts[ch] + k * 800] = static_cast<int16_t>(repeat * c.wet);
                repeat *= 0.5f;
            }
            for (int f = 0; f < frames; ++f)
                ASSERT_EQ(out[f * c.channels + ch], want[f]) << "channel " << ch << " frame " << f;
        }
    }
}

TEST(ModulatedEchoTest, SumsSaturateInsteadOfWrapping) {
    struct Case {
        const char* name;
        float depth_ms;
        int16_t level;
        int16_t want;
    };
    const Case cases[] = {
        {"fixed delay, positive", 0.0f, 30000, 32767},
        {"fixed delay, negative", 0.0f, -30000, -32768},
        {"modulated, positive", 0.5f, 30000, 32767},
        {"modulated, negative", 0.5f, -30000, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Feedback is 0 and wet and dry are both 1, so input and delayed copy add up to 60000 or
        // -60000, far outside int16_t.
        AuEchoPtr e = Make({8000, 1, 10.0f, c.depth_ms, 3.0f, 1.0f, 0.0f, 1.0f});
        ASSERT_TRUE(e);
        const std::vector<int16_t> in(1000, c.level);
        const std::vector<int16_t> out = RunBlocks(e.get(), in, {80});
        EXPECT_EQ(out[0], c.level);
        // The delay is 80 samples and the depth 4, so by sample 100 the delayed copy is present
        // whatever the modulator does. Before that just the first sample, still without a copy, is
        // checked.
        for (int i = 100; i < 1000; ++i) ASSERT_EQ(out[i], c.want) << i;
    }
}

// The modulated path as written out over whole signals: the delays from a second generator set
// up as AU_echo_cfg does and called with the same block lengths.
TEST(ModulatedEchoTest, ModulatedPathFollowsTheGeneratorsDelays) {
    struct Case {
        const char* name;
        EchoSetup setup;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {"vibrato, 10 ms blocks", kVibrato, {441}},
        {"feedback and dry, odd blocks",
         {16000, 1, 40.0f, 25.0f, 5.5f, 0.4f, 0.6f, 0.7f},
         {1, 1056, 99}},
        {"stereo 48 kHz", {48000, 2, 20.0f, 19.0f, 1.5f, 0.9f, -0.5f, 0.3f}, {480, 17}},
    };
    // Both settings must meet the same exact expectation, so the two code paths are also shown to
    // agree with each other.
    for (const bool lanes : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (lanes ? "" : ", scalar path"));
            effects_testsupport::EffectLanesSetting setting(lanes);
            const EchoSetup& s = c.setup;
            AuEchoPtr e = Make(s);
            ASSERT_TRUE(e);
            // One second, which is more than two modulator cycles at 2.461 Hz and one and a half
            // at 1.5 Hz, so the delay covers its full swing.
            const int frames = s.samplerate;
            const std::vector<int16_t> in = Noise(size_t(frames) * s.channels, 21);
            const std::vector<int16_t> out = RunBlocks(e.get(), in, c.blocks);

            generator_memory gen{};
            gen.mode = 8;
            gen.gain_db = -33.957691f;
            gen.freq = s.lfo_hz;
            gen.fs = s.samplerate;
            gr_reset(&gen);
            gr_cfg(&gen);
            // Depth in samples, 44100 * 11 / 1000 = 485.1 for the vibrato. It is written after
            // gr_reset and gr_cfg so that neither can replace it.
            gen.amp = float(s.samplerate) * s.depth_ms / 1000.0f;
            // Truncated to whole samples: 44100 * 13 / 1000 = 573.3 gives 573.
            const int echo_d = int(s.samplerate * double(s.delay_ms) / 1000.0);
            std::vector<int32_t> d(frames);
            for (int pos = 0, b = 0; pos < frames; ++b) {
                // The final block is shortened just as in RunBlocks, which counts in frames too.
                const int n = std::min<int>(c.blocks[b % c.blocks.size()], frames - pos);
                gr_sinmono_f_proc(&gen, d.data() + pos, n, float(echo_d));
                pos += n;
            }
            int lowest = frames, highest = 0;
            for (int t = 0; t < frames; ++t)
                lowest = std::min(lowest, d[t]), highest = std::max(highest, d[t]);
            // Guards the test itself: were the generator to return a constant, the model and the
            // record could agree without any modulation having been tried.
            EXPECT_GT(highest - lowest, int(gen.amp)) << "the delay should swing";
            for (int ch = 0; ch < s.channels; ++ch) {
                std::vector<float> y(frames);
                for (int t = 0; t < frames; ++t) {
                    // The depth is below the delay, so d[t] is at least 1 and y[back] has been
                    // computed already. Indices before the signal stand for a cleared history and
                    // read as 0.
                    const int back = t - d[t];
                    const float xd = back >= 0 ? float(in[size_t(back) * s.channels + ch]) : 0.0f;
                    const float yd = back >= 0 ? y[back] : 0.0f;
                    // Feedback is taken at the delayed position, along with the input: y[t] = x[t
                    // - d] + fb * y[t - d]. wet and dry come in afterwards and do not enter the
                    // loop.
                    y[t] = xd + s.fb * yd;
                    const float v = float(in[size_t(t) * s.channels + ch]) * s.dry + y[t] * s.wet;
                    // Clamped and then cut toward zero by the cast. The comparison is exact, so
                    // the order of the float operations above matters.
                    const int16_t want = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
                    ASSERT_EQ(out[size_t(t) * s.channels + ch], want)
                        << "channel " << ch << " frame " << t;
                }
            }
        }
}

// A changing delay shifts pitch by the slope of the delay. For 11 ms at 2.461 Hz the steepest
// slope is 2 pi * 2.461 * 0.011 = 0.170, so 1000 Hz moves between 830 and 1170 Hz, with a period
// of 1 / 2.461 s = 406 ms.
TEST(ModulatedEchoTest, VibratoSwingsAToneBetween830And1170HzEvery406Ms) {
    ASSERT_FALSE(testkit::ScientificPython("numpy").empty()) << "no python3 with numpy";
    // This setup has dry 0 and feedback 0, so the output holds the delayed tone alone and the
    // spectrum has one moving peak.
    AuEchoPtr e = Make(kVibrato);
    ASSERT_TRUE(e);
    const int rate = 44100;
    std::vector<int16_t> tone(rate * 3);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    const std::vector<int16_t> out = RunBlocks(e.get(), tone, {441});
    testkit::TempDir dir("r74_vibrato");
    ASSERT_TRUE(testkit::WriteFileBytes(dir.File("out.raw"), out.data(), out.size() * 2));
    const auto run =
        testkit::RunCommand(testkit::PythonCommand(testkit::ScientificPython("numpy"),
                                                   "engine/audio/effects/tests/py/r74_vibrato.py") +
                            " " + dir.File("out.raw") + " 44100 50 " + dir.File("o.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(dir.File("o.json")).c_str());
    // Must hold before the members are read, since rapidjson's operator[] requires an object.
    ASSERT_TRUE(doc.IsObject());
    const double bin = doc["bin_hz"].GetDouble();
    std::printf("vibrato: peak %.1f .. %.1f Hz (bins of %.1f Hz), period %.1f ms\n",
                doc["min_hz"].GetDouble(), doc["max_hz"].GetDouble(), bin,
                doc["period_ms"].GetDouble());
    // The peak is read from a spectrum with bins of finite width, so the tolerance is tied to the
    // bin width the script reports.
    EXPECT_NEAR(doc["min_hz"].GetDouble(), 830.0, 2 * bin);
    EXPECT_NEAR(doc["max_hz"].GetDouble(), 1170.0, 2 * bin);
    EXPECT_NEAR(doc["period_ms"].GetDouble(), 406.0, 406.0 * 0.02);
}

TEST(ModulatedEchoTest, ClearRestartsHistoriesAndModulator) {
    AuEchoPtr e = Make({44100, 2, 30.0f, 10.0f, 4.0f, 0.8f, 0.4f, 0.5f});
    ASSERT_TRUE(e);
    const std::vector<int16_t> in = Noise(882 * 20, 8);
    const std::vector<int16_t> first = RunBlocks(e.get(), in, {441});
    // The second pass has to differ, since it starts with filled histories and the modulator at
    // another phase. Otherwise the equality after the clear would prove nothing.
    EXPECT_NE(RunBlocks(e.get(), in, {441}), first);
    ASSERT_EQ(AU_echo_clear(e.get()), kAuEchoOk);
    EXPECT_EQ(RunBlocks(e.get(), in, {441}), first);
}

TEST(ModulatedEchoTest, RefusedConfigurationsChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // Spoils a parameter of a record that was already configured and has run, so there is
        // working state for a refused cfg to damage.
        std::function<void(AU_echo_memory&)> spoil;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"Echo_D 13440", [](auto& e) { e.delay_ms = 13440 / 44.1f + 0.01f; }, kAuEchoOutOfLimits,
         "mEcho->Echo_D<MAXORDER_DELAY"},
        {"delay of a second", [](auto& e) { e.delay_ms = 1000; }, kAuEchoOutOfLimits,
         "mEcho->Echo_D<MAXORDER_DELAY"},
        {"no delay", [](auto& e) { e.delay_ms = 0; }, kAuEchoOutOfLimits, "below one sample"},
        {"negative delay", [](auto& e) { e.delay_ms = -5; }, kAuEchoOutOfLimits,
         "below one sample"},
        {"depth reaching the delay", [](auto& e) { e.depth_ms = 13; }, kAuEchoOutOfLimits, "depth"},
        {"negative depth", [](auto& e) { e.depth_ms = -1; }, kAuEchoOutOfLimits, "depth"},
        {"three channels", [](auto& e) { e.channels = 3; }, kAuEchoOutOfLimits, "3 channels"},
        {"no channels", [](auto& e) { e.channels = 0; }, kAuEchoOutOfLimits, "0 channels"},
        {"no sample rate", [](auto& e) { e.samplerate = 0; }, kAuEchoOutOfLimits, "at 0 Hz"},
        {"NaN wet", [nan](auto& e) { e.wet = nan; }, kAuEchoNotFinite, "non-finite"},
        {"infinite feedback", [inf](auto& e) { e.fb = -inf; }, kAuEchoNotFinite, "non-finite"},
        {"NaN delay", [nan](auto& e) { e.delay_ms = nan; }, kAuEchoNotFinite, "non-finite"},
        {"infinite rate", [inf](auto& e) { e.lfo_hz = inf; }, kAuEchoNotFinite, "non-finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuEchoPtr e = Make(kVibrato);
        ASSERT_TRUE(e);
        RunBlocks(e.get(), Noise(4410, 1), {441});
        c.spoil(*e);
        AuEchoPtr before(AU_echo_create());
        // Copied after the spoiling, so the comparison below sees just what cfg does. Comparing
        // bytes also works for the NaN cases, where a float comparison would report a difference
        // between identical values.
        std::memcpy(before.get(), e.get(), sizeof *e);
        testkit::AemLogCapture log;
        EXPECT_EQ(AU_echo_cfg(e.get()), c.result);
        // ASSERT on exactly one line, so the text searched for next belongs to this refusal and
        // not to an earlier message.
        ASSERT_EQ(log.lines().size(), 1u) << log.Joined();
        EXPECT_NE(log.Joined().find(c.text), std::string::npos) << log.Joined();
        EXPECT_NE(log.Joined().find("[ZanfoAem]: (effect: "), std::string::npos);
        EXPECT_EQ(std::memcmp(before.get(), e.get(), sizeof *e), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(AU_echo_cfg(nullptr), kAuEchoBadArgument);
    EXPECT_EQ(AU_echo_clear(nullptr), kAuEchoBadArgument);
    // One line from each of the two null calls.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(ModulatedEchoTest, RefusedBlocksWriteNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Echo_D 13000 and a depth of 1000: 14000 + 496 fits the history, 14000 + 497 does not.
    const EchoSetup deep = {44100, 1, 13000.5f / 44.1f, 1000.5f / 44.1f, 1.0f, 1.0f, 0.0f, 0.0f};
    struct Case {
        const char* name;
        EchoSetup setup;
        // Most of these edits touch the record after cfg accepted it, among them derived values
        // such as Echo_D, gen.amp and prevlen. AU_echo_proc therefore has to check them on each
        // call and cannot rely on cfg having done so.
        std::function<void(AU_echo_memory&)> spoil;
        int n;
        bool null_in, null_out;
        int result;
    };
    const Case cases[] = {
        {"history overflow", deep, nullptr, 497, false, false, kAuEchoOutOfLimits},
        {"over 1056 per channel", kVibrato, nullptr, 1057, false, false, kAuEchoBadArgument},
        {"odd count for stereo", kVibrato, [](auto& e) { e.channels = 2; }, 441, false, false,
         kAuEchoBadArgument},
        {"three channels", kVibrato, [](auto& e) { e.channels = 3; }, 441, false, false,
         kAuEchoOutOfLimits},
        {"negative count", kVibrato, nullptr, -1, false, false, kAuEchoBadArgument},
        {"null input", kVibrato, nullptr, 441, true, false, kAuEchoBadArgument},
        {"null output", kVibrato, nullptr, 441, false, true, kAuEchoBadArgument},
        {"NaN feedback", kVibrato, [nan](auto& e) { e.fb = nan; }, 441, false, false,
         kAuEchoNotFinite},
        {"unconfigured delay", kVibrato, [](auto& e) { e.Echo_D = 0; }, 441, false, false,
         kAuEchoOutOfLimits},
        {"depth past the delay", kVibrato, [](auto& e) { e.gen.amp = 600; }, 441, false, false,
         kAuEchoOutOfLimits},
        {"NaN depth", kVibrato, [nan](auto& e) { e.gen.amp = nan; }, 441, false, false,
         kAuEchoOutOfLimits},
        {"damaged block length", kVibrato, [](auto& e) { e.prevlen[0] = 20000; }, 441, false, false,
         kAuEchoOutOfLimits},
    };
    // Longer than the largest count in the cases, 1057, so an oversized block is refused for its
    // length while its memory is real.
    const std::vector<int16_t> in = Noise(2200, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuEchoPtr e = Make(c.setup);
        ASSERT_TRUE(e);
        // Fills the histories first, so a refused block that shifted or overwrote them would show
        // in the byte comparison.
        RunBlocks(e.get(), Noise(2000, 1), {400});
        // A nullptr in the table makes an empty std::function, and calling that would throw.
        if (c.spoil) c.spoil(*e);
        AuEchoPtr before(AU_echo_create());
        std::memcpy(before.get(), e.get(), sizeof *e);
        std::vector<int16_t> out(2200, kUntouched);
        testkit::AemLogCapture log;
        EXPECT_EQ(AU_echo_proc(e.get(), c.null_in ? nullptr : in.data(), c.n,
                               c.null_out ? nullptr : out.data()),
                  c.result);
        EXPECT_EQ(log.lines().size(), 1u) << log.Joined();
        // The whole buffer is compared, so a partly processed block would be noticed as well as a
        // complete one.
        EXPECT_EQ(out, std::vector<int16_t>(2200, kUntouched));
        EXPECT_EQ(std::memcmp(before.get(), e.get(), sizeof *e), 0);
    }
    // The same deep record takes the largest block that fits.
    AuEchoPtr e = Make(deep);
    ASSERT_TRUE(e);
    std::vector<int16_t> out(496);
    // 14000 + 496 = 14496 is still accepted, where 497 was refused above; the pair fixes the limit
    // to the sample.
    EXPECT_EQ(AU_echo_proc(e.get(), in.data(), 496, out.data()), kAuEchoOk);
    // Created after the accepted call, so the single line counted below comes from the null
    // record.
    testkit::AemLogCapture log;
    EXPECT_EQ(AU_echo_proc(nullptr, in.data(), 441, out.data()), kAuEchoBadArgument);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ModulatedEchoTest, ProcessingDoesNotAllocate) {
    // Stereo with feedback, dry signal and a non-zero depth, so the modulated path is the one
    // measured.
    AuEchoPtr e = Make({48000, 2, 13.0f, 11.0f, 2.461f, 1.0f, 0.3f, 0.5f});
    ASSERT_TRUE(e);
    const std::vector<int16_t> in = Noise(960 * 20, 2);
    std::vector<int16_t> out(in.size());
    // Started once the record and both buffers exist, so the count covers the 20 calls alone, each
    // of 480 stereo frames.
    testkit::AllocationCounter counter;
    for (size_t pos = 0; pos < in.size(); pos += 960)
        AU_echo_proc(e.get(), in.data() + pos, 960, out.data() + pos);
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_aem::modulated_echo_test
