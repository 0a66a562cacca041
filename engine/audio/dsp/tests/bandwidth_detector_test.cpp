// The bandwidth detector on flite speech (plain, lowpassed and resampled by sox, mono and
// stereo), in silence, over its first 500 ms, with long blocks, its band-limit rule as a table,
// broken preconditions, null pointers, and no allocation per block in it, the DC remover and the
// limiter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/dsp/BandwidthDetector.h"
#include "engine/audio/dsp/DcRemover.h"
#include "engine/audio/dsp/Limiter.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::bandwidth_detector_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

FaPtr Detector(int32_t channel, int32_t samplerate, int32_t nbands = 96, int32_t once = 1,
               int32_t maxms = 30000) {
    FA* raw = nullptr;
    EXPECT_EQ(FA_create(&raw), 0);
    FaPtr fa(raw);
    EXPECT_EQ(FA_init(fa.get(), channel, samplerate, nbands, 5000, maxms, once), 0);
    return fa;
}

struct Outcome {
    float cutoff = -1.0f;
    int decided_block = -1;  // first 10 ms block with a cutoff
};

// Feeds 10 ms blocks of interleaved samples.
Outcome Feed(FA* fa, const std::vector<int16_t>& pcm, int32_t channel, int32_t samplerate) {
    const size_t block = static_cast<size_t>(samplerate / 100 * channel);
    Outcome run;
    int index = 0;
    for (size_t at = 0; at + block <= pcm.size(); at += block, ++index) {
        run.cutoff = FA_proc(fa, pcm.data() + at, static_cast<int32_t>(block));
        if (run.cutoff >= 0.0f && run.decided_block < 0) run.decided_block = index;
    }
    return run;
}

std::vector<int16_t> ReadRaw(const std::string& path) {
    const auto bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

class BandwidthSpeech : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("zanfo_bandwidth");
        speech_ = dir_->File("speech.wav");
        const std::string script = testkit::SourceDir() + "/tools/voice_scenarios.py";
        const auto made = testkit::RunCommand(testkit::ScientificPython("numpy") + " " +
                                                  testkit::ShellQuote(script) +
                                                  " speech --voice slt --text 1 --copies 2 "
                                                  "--gap 0 --rate 16000 " +
                                                  testkit::ShellQuote(speech_),
                                              true);
        made_ = made.ok();
        if (!made_) std::fprintf(stderr, "%s\n", made.output.c_str());
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // 12 s of the speech through sox with `effects`, as raw samples at `rate` Hz.
    static std::vector<int16_t> Speech(const std::string& name, int32_t rate,
                                       const std::string& effects) {
        const std::string raw = dir_->File(name + ".raw");
        const auto done = testkit::RunCommand(
            "sox " + testkit::ShellQuote(speech_) + " -t raw -e signed -b 16 -r " +
                std::to_string(rate) + " " + testkit::ShellQuote(raw) + " trim 0 12 " + effects,
            true);
        EXPECT_TRUE(done.ok()) << done.output;
        return ReadRaw(raw);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    static inline std::string speech_;
    static inline bool made_ = false;
};

// Rows: the sox effects, the rate fed, the channels and the range the cutoff must fall in. The
// stereo rows carry the speech on the left only (the right is silent or a loud 7 kHz tone that
// must not count) and decide on the same block as the mono row: time runs in frames.
TEST_F(BandwidthSpeech, CutoffOfSpeechMatchesItsBand) {
    ASSERT_TRUE(made_);
    struct Case {
        const char* name;
        int32_t rate;
        int32_t channel;
        std::string effects;
        float low;
        float high;
    };
    const Case cases[] = {
        {"16 kHz", 16000, 1, "", 7500, 8000},
        {"sinc -4000", 16000, 1, "sinc -4000", 4000, 4500},
        {"sinc -3000", 16000, 1, "sinc -3000", 3000, 3500},
        {"resampled to 48 kHz", 48000, 1, "", 7500, 8250},
        {"stereo, speech left, silent right", 16000, 2, "sinc -3000 remix 1 0", 3000, 3500},
        {"stereo at 48 kHz", 48000, 2, "sinc -4000 remix 1 0", 4000, 4500},
    };
    int mono_decision = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pcm = Speech(std::to_string(&c - cases), c.rate, c.effects);
        ASSERT_GT(pcm.size(), static_cast<size_t>(11 * c.rate * c.channel));
        auto fa = Detector(c.channel, c.rate);
        const Outcome run = Feed(fa.get(), pcm, c.channel, c.rate);
        std::printf("%s: %.0f Hz after %d blocks\n", c.name, run.cutoff, run.decided_block);
        EXPECT_GE(run.cutoff, c.low);
        EXPECT_LE(run.cutoff, c.high);
        EXPECT_GT(run.decided_block, 550);
        if (c.channel == 1 && c.rate == 16000 && c.effects == "sinc -3000")
            mono_decision = run.decided_block;
        if (c.channel == 2 && c.rate == 16000) {
            EXPECT_EQ(run.decided_block, mono_decision);
            // A loud 7 kHz tone on the right leaves the left channel's answer alone.
            for (size_t i = 1; i < pcm.size(); i += 2)
                pcm[i] = static_cast<int16_t>(20000 * std::sin(2 * kPi * 7000 * (i / 2) / 16000.0));
            auto other = Detector(2, 16000);
            const Outcome tone = Feed(other.get(), pcm, 2, 16000);
            EXPECT_EQ(tone.cutoff, run.cutoff);
            EXPECT_EQ(tone.decided_block, run.decided_block);
        }
    }
}

// Blocks longer than 1056 frames run as successive blocks of 1056: the record ends as if the
// caller had cut them so, and nothing beyond the scratch buffers is touched (ASan).
TEST_F(BandwidthSpeech, LongBlocksRunInPiecesOf1056Frames) {
    ASSERT_TRUE(made_);
    const auto mono = Speech("long", 16000, "");
    for (int32_t channel : {1, 2}) {
        SCOPED_TRACE(channel);
        std::vector<int16_t> pcm;
        for (int16_t s : mono) pcm.insert(pcm.end(), static_cast<size_t>(channel), s);
        const int32_t long_block = 16000 * channel;  // 1 s
        const int32_t piece = kFaMaxFrames * channel;
        auto whole = Detector(channel, 16000, 96, 0);
        auto pieces = Detector(channel, 16000, 96, 0);
        for (size_t at = 0; at + long_block <= pcm.size(); at += long_block) {
            const float a = FA_proc(whole.get(), pcm.data() + at, long_block);
            float b = -1.0f;
            for (int32_t p = 0; p < long_block; p += piece)
                b = FA_proc(pieces.get(), pcm.data() + at + p, std::min(piece, long_block - p));
            ASSERT_EQ(a, b) << at;
        }
        EXPECT_EQ(std::memcmp(whole.get(), pieces.get(), sizeof(FA)), 0);
        EXPECT_GE(whole->cutoffhz, 7500.0f);
        // 15 pieces of 66 ms and one of 10 ms a second.
        EXPECT_EQ(whole->elapsedms, static_cast<int32_t>(pcm.size() / long_block) * (15 * 66 + 10));
    }
}

std::vector<int16_t> Noise(size_t frames, double rms, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    std::vector<int16_t> pcm(frames);
    for (auto& s : pcm)
        s = static_cast<int16_t>(std::lround(std::clamp(normal(random), -28000.0, 28000.0)));
    return pcm;
}

// Silence never moves the bands and keeps -1; with once 1 the analysis stops at maxms (after
// it a loud block changes nothing but the time), with once 0 it goes on.
TEST(BandwidthDetector, SilenceKeepsMinusOneUntilMaxms) {
    const auto loud = Noise(160, 8000, 4);
    for (int32_t once : {1, 0}) {
        SCOPED_TRACE(once);
        auto fa = Detector(1, 16000, 96, once, 2000);
        const std::vector<int16_t> silence(160, 0);
        for (int block = 1; block <= 200; ++block)
            ASSERT_EQ(FA_proc(fa.get(), silence.data(), 160), -1.0f) << block;
        for (float level : fa->ana.maxdb) ASSERT_EQ(level, -150.0f);
        EXPECT_EQ(fa->ana.framecount, 0);
        EXPECT_EQ(fa->voicems, 0);
        ASSERT_EQ(fa->elapsedms, 2000);
        FA before = *fa;
        EXPECT_EQ(FA_proc(fa.get(), loud.data(), 160), -1.0f);
        before.elapsedms = 2010;
        EXPECT_EQ(std::memcmp(&before, fa.get(), sizeof(FA)) == 0, once == 1);
        EXPECT_EQ(fa->voicems, once == 1 ? 0 : 10);
    }
    // Time is capped at 100 s.
    auto fa = Detector(1, 8000, 96, 0);
    const std::vector<int16_t> silence(kFaMaxFrames, 0);
    for (int i = 0; i < 1000; ++i) FA_proc(fa.get(), silence.data(), kFaMaxFrames);
    EXPECT_EQ(fa->elapsedms, 100000);
}

// The first 500 ms never reach the band analyser: a loud 7.5 kHz tone there, then a 1 kHz tone,
// gives the 1 kHz band's cutoff. With 10 and 20 ms blocks the first analysed block is the one
// ending after 500 ms.
TEST(BandwidthDetector, FirstHalfSecondIsNeverAnalysed) {
    for (int32_t ms : {10, 20}) {
        SCOPED_TRACE(ms);
        const int32_t block = 16 * ms;
        std::vector<int16_t> pcm(16000 * 8);
        for (size_t i = 0; i < pcm.size(); ++i) {
            const double hz = i < 8000 ? 7500.0 : 1000.0;
            pcm[i] =
                static_cast<int16_t>(std::lround(20000 * std::sin(2 * kPi * hz * i / 16000.0)));
        }
        auto fa = Detector(1, 16000);
        int first_analysed = -1;
        for (int32_t at = 0, index = 0; at + block <= static_cast<int32_t>(pcm.size());
             at += block, ++index) {
            FA_proc(fa.get(), pcm.data() + at, block);
            if (first_analysed < 0 && fa->voicems > 0) first_analysed = index;
        }
        EXPECT_EQ(first_analysed, 500 / ms);
        EXPECT_EQ(fa->cutoffhz, 1250.0f);
        EXPECT_LT(fa->ana.maxdb[30], -90.0f);
    }
}

// The band limit over preset band maxima: rows {nbands, band levels (others -150), cutoff}. The
// deciding block is a voiced block that clips (a DC of 30000), so it raises no band itself.
TEST(BandwidthDetector, BandLimitTable) {
    struct Case {
        const char* name;
        int32_t nbands;
        std::vector<std::pair<int32_t, float>> levels;
        float cutoff;
    };
    const Case cases[] = {
        {"band 31 just above top - 65", 96, {{3, -20.0f}, {31, -84.9f}, {40, -86.0f}}, 8000.0f},
        {"exactly top - 65 is not above", 96, {{3, -20.0f}, {31, -85.0f}, {20, -60.0f}}, 5250.0f},
        {"nothing above -90 dB", 96, {{3, -90.0f}, {10, -95.0f}}, 250.0f},
        {"just above -90 dB in band 0 only", 96, {{0, -89.9f}}, 250.0f},
        {"bands never raised (-150) are no energy", 96, {{3, -86.0f}}, 1000.0f},
        {"a loud band 0 alone", 96, {{0, -10.0f}, {50, -80.0f}}, 250.0f},
        {"the top band", 96, {{95, -30.0f}}, 24000.0f},
        {"seven bands", 7, {{0, -10.0f}, {2, -70.0f}}, 24000.0f / 7.0f * 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fa = Detector(1, 16000, c.nbands);
        fa->elapsedms = 1000;
        fa->voicems = 5000;
        for (const auto& [band, level] : c.levels) fa->ana.maxdb[band] = level;
        const std::vector<int16_t> dc(160, 30000);
        EXPECT_EQ(FA_proc(fa.get(), dc.data(), 160), c.cutoff);
        EXPECT_EQ(fa->voicems, 5010);
        EXPECT_EQ(fa->ana.maxdb[c.levels.front().first], c.levels.front().second);
    }
    // Exactly voicemsneeded is not yet more.
    auto fa = Detector(1, 16000);
    fa->elapsedms = 1000;
    fa->voicems = 4990;
    const std::vector<int16_t> dc(160, 30000);
    EXPECT_EQ(FA_proc(fa.get(), dc.data(), 160), -1.0f);
    EXPECT_EQ(FA_proc(fa.get(), dc.data(), 160), 250.0f);
    // A detector that never stops (once 0) saturates its speech time instead of overflowing.
    auto endless = Detector(1, 16000, 96, 0);
    endless->elapsedms = 1000;
    endless->voicems = INT32_MAX - 5;
    FA_proc(endless.get(), dc.data(), 160);
    EXPECT_EQ(endless->voicems, INT32_MAX);
    FA_proc(endless.get(), dc.data(), 160);
    EXPECT_EQ(endless->voicems, INT32_MAX);
}

TEST(BandwidthDetector, NullPointersLogOneLine) {
    testkit::ApmLogCapture log;
    auto fa = Detector(1, 16000);
    const FA before = *fa;
    const int16_t pcm[4] = {};
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"FA_create", [] { EXPECT_EQ(FA_create(nullptr), -1); }},
        {"FA_init", [] { EXPECT_EQ(FA_init(nullptr, 1, 16000, 96, 5000, 30000, 1), -1); }},
        {"FA_proc record", [&] { EXPECT_EQ(FA_proc(nullptr, pcm, 4), -1.0f); }},
        {"FA_proc samples", [&] { EXPECT_EQ(FA_proc(fa.get(), nullptr, 4), -1.0f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t lines = log.lines().size();
        c.call();
        EXPECT_EQ(log.lines().size(), lines + 1);
    }
    EXPECT_EQ(std::memcmp(&before, fa.get(), sizeof(FA)), 0);
    // No whole frame: nothing changes.
    auto stereo = Detector(2, 16000);
    const FA quiet = *stereo;
    EXPECT_EQ(FA_proc(stereo.get(), pcm, 1), -1.0f);
    EXPECT_EQ(FA_proc(stereo.get(), pcm, 0), -1.0f);
    EXPECT_EQ(std::memcmp(&quiet, stereo.get(), sizeof(FA)), 0);
}

std::string Report(const std::string& source, const std::string& check) {
    return "^\n\n#\n# Fatal error in " + source + ", line [0-9]+\n# last system error:    \n" +
           "# Check failed: " + check + "\n# [^\n]*\n#\n$";
}

TEST(BandwidthDetectorDeathTest, BrokenPreconditionsStopWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int32_t rate : {11025, 22050, 0, -16000, 96000}) {
        SCOPED_TRACE(rate);
        EXPECT_DEATH(Detector(1, rate),
                     Report("audiofilter", "samplerate is listed \\(0 vs\\. 1\\)"));
    }
    EXPECT_DEATH(Detector(3, 16000), Report("audiofilter", "channel <= 2 \\(3 vs\\. 2\\)"));
    EXPECT_DEATH(Detector(0, 16000), Report("audiofilter", "channel >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(Detector(1, 16000, 0), Report("fftfilter", "nbands >= 1 \\(0 vs\\. 1\\)"));
    EXPECT_DEATH(
        {
            auto fa = Detector(1, 16000);
            fa->channel = 5;
            const int16_t pcm[10] = {};
            FA_proc(fa.get(), pcm, 10);
        },
        Report("audiofilter", "channel <= 2 \\(5 vs\\. 2\\)"));
    EXPECT_DEATH(FA_free(nullptr), Report("audiofilter", "fa != nullptr \\(0 vs\\. 1\\)"));
}

// Every block entry of the three modules, after setup, allocates nothing.
TEST(VoiceBlocks, AllocateNothing) {
    auto mono = Detector(1, 48000, 96, 0);
    auto stereo = Detector(2, 16000, 96, 0);
    RMDC dc{};
    dc.channel = 2;
    dc.samplerate = 48000;
    rmdc_reset(&dc);
    rmdc_cfg(&dc);
    Limiter lim{};
    limiter_cfg(&lim);
    lim.threshold = 8000.0f;
    lim.allowdelay = 1;
    const auto pcm = Noise(2 * 4000, 9000, 9);
    std::vector<int16_t> out(pcm.size());
    std::vector<float> f(pcm.begin(), pcm.end()), g(f.size());

    testkit::AllocationCounter counter;
    for (int round = 0; round < 20; ++round) {
        FA_proc(mono.get(), pcm.data(), 4000);
        FA_proc(stereo.get(), pcm.data(), 960);
        rmdc_proc(&dc, pcm.data(), 960, out.data());
        rmdc_procf(&dc, f.data(), 960, g.data());
        limiter_proc(&lim, f.data(), 4000, g.data());
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_apm::bandwidth_detector_test
