#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ResidentPages.h"

namespace zerivo::nerbo {
namespace {

using audiotest::Pcm;
using audiotest::ResidentPages;

std::string g_log;
void Capture(const char* text, size_t length) {
    g_log.append(text, length);
}

class AudioResampleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        AudioLogSetOutput(&Capture);
    }
    void TearDown() override { AudioLogClearOutput(); }
};

// Runs `input` through a converter of `mode` in blocks of the given lengths (cycled).
Pcm Convert(uint32_t mode, const Pcm& input, const std::vector<int>& blocks) {
    AudioResampler r;
    EXPECT_EQ(AudioResample_Create(&r, mode), 0);
    Pcm out;
    int16_t block[kAudioResampleMaxOut];
    size_t pos = 0;
    for (size_t b = 0; pos < input.size(); ++b) {
        const int n =
            std::min<int>(blocks[b % blocks.size()], static_cast<int>(input.size() - pos));
        int32_t got = -1;
        EXPECT_EQ(AudioResample_Process(&r, input.data() + pos, block, n, &got), 0);
        out.insert(out.end(), block, block + got);
        pos += static_cast<size_t>(n);
    }
    return out;
}

TEST_F(AudioResampleTest, BlockCountsCarryTheFraction) {
    struct Case {
        uint32_t mode;
        int in;
        std::vector<int> outs;  // per consecutive block
    } cases[] = {
        {1, 80, {480, 480}},
        {2, 480, {80, 80}},
        {8, 480, {441, 441}},
        {7, 441, {480, 480}},
        {12, 80, {441, 441}},
        {13, 441, {80, 80}},
        {17, 441, {120}},
        {21, 441, {240}},
        {23, 441, {320}},
        {27, 441, {640}},
        {29, 441, {882}},
        {31, 441, {960}},
        {26, 640, {441}},
        {28, 882, {441}},
        {30, 960, {441}},
        {14, 110, {440, 440}},
        {15, 441, {110, 110, 110, 111, 110}},
        {25, 441, {220, 221, 220, 221}},
        {11, 333, {333}},
        {32, 160, {320}},
        {33, 320, {160}},
    };
    for (const auto& c : cases) {
        AudioResampler r;
        ASSERT_EQ(AudioResample_Create(&r, c.mode), 0);
        Pcm in(static_cast<size_t>(c.in), 1000);
        int16_t out[kAudioResampleMaxOut];
        for (size_t b = 0; b < c.outs.size(); ++b) {
            int32_t got = -1;
            ASSERT_EQ(AudioResample_Process(&r, in.data(), out, c.in, &got), 0);
            EXPECT_EQ(got, c.outs[b]) << "mode " << c.mode << " block " << b;
        }
    }
}

TEST_F(AudioResampleTest, ConstantInputStaysConstantAfterTheHistory) {
    for (uint32_t mode = 1; mode <= 33; ++mode) {
        if (mode == kAudioResampleCopyMode) continue;
        uint32_t inHz = 0;
        ASSERT_TRUE(AudioResample_ModeRates(mode, &inHz, nullptr));
        const Pcm in(static_cast<size_t>(inHz / 100) * 5, -12345);
        const Pcm out = Convert(mode, in, {static_cast<int>(inHz / 100)});
        ASSERT_GT(out.size(), 100u);
        for (size_t k = out.size() / 2; k < out.size(); ++k)
            ASSERT_NEAR(out[k], -12345, 2) << "mode " << mode << " sample " << k;
    }
}

TEST_F(AudioResampleTest, CopyUnknownAndRefusedModes) {
    Pcm in(700);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37);
    EXPECT_EQ(Convert(11, in, {700}), in);

    AudioResampler forty;
    ASSERT_EQ(AudioResample_Create(&forty, 40), 0);
    EXPECT_NE(g_log.find("[audio]:[rasample] do not support iMode 40 \n"), std::string::npos);
    EXPECT_EQ(forty.iMode, 11u);

    // Mode 0 leaves the output and its count untouched.
    AudioResampler zero;
    ASSERT_EQ(AudioResample_Create(&zero, 0), 0);
    int16_t out[kAudioResampleMaxOut] = {7};
    int32_t count = 99;
    g_log.clear();
    EXPECT_EQ(AudioResample_Process(&zero, in.data(), out, 100, &count), 0);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(g_log, "[audio]:[resample]not support this resample mode 0,\n");

    // Too long blocks are refused with a log line, also those whose output would not fit.
    AudioResampler up;
    ASSERT_EQ(AudioResample_Create(&up, 1), 0);
    Pcm big(1021);
    g_log.clear();
    EXPECT_EQ(AudioResample_Process(&up, big.data(), out, 1021, &count), -1);
    EXPECT_EQ(AudioResample_Process(&up, big.data(), out, 171, &count), -1);  // 1026 out
    EXPECT_EQ(AudioResample_Process(&up, big.data(), out, -1, &count), -1);
    EXPECT_EQ(count, 99);
    EXPECT_NE(g_log.find("refused"), std::string::npos);
    EXPECT_EQ(AudioResample_Process(&up, big.data(), out, 170, &count), 0);
    EXPECT_EQ(count, 1020);

    AudioResampler none;
    EXPECT_EQ(AudioResample_Process(&none, big.data(), out, 10, &count), -1);
    ASSERT_EQ(AudioResample_Destroy(&up), 0);
    EXPECT_EQ(AudioResample_Process(&up, big.data(), out, 10, &count), -1);
}

// A converter's state is only written where it is used: a copying one (the ports of 44.1 kHz
// streams) keeps to its first page, 44.1 -> 48 kHz in 10 ms blocks to two of the four; a reset
// over a used state then converts as a new converter does.
TEST_F(AudioResampleTest, StateIsWrittenWhereUsedAndResetStartsAfresh) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    Pcm in(4410);
    for (auto& v : in) v = static_cast<int16_t>(sample(rng));
    struct Case {
        uint32_t mode;
        size_t pages;
    };
    for (const Case& c : {Case{kAudioResampleCopyMode, 1}, Case{7, 2}}) {
        SCOPED_TRACE(c.mode);
        AudioResampler r;
        ASSERT_EQ(AudioResample_Create(&r, c.mode), 0);
        Pcm first;
        int16_t out[kAudioResampleMaxOut];
        for (size_t at = 0; at < in.size(); at += 441) {
            int32_t got = 0;
            ASSERT_EQ(AudioResample_Process(&r, in.data() + at, out, 441, &got), 0);
            first.insert(first.end(), out, out + got);
        }
        // Three pages lie within the state (some 14 kB) from its page-aligned start.
        EXPECT_LE(ResidentPages(r.state.get(), 3 * page), c.pages);

        ASSERT_EQ(AudioResample_Reset(&r, c.mode), 0);
        Pcm again;
        for (size_t at = 0; at < in.size(); at += 441) {
            int32_t got = 0;
            ASSERT_EQ(AudioResample_Process(&r, in.data() + at, out, 441, &got), 0);
            again.insert(again.end(), out, out + got);
        }
        EXPECT_EQ(again, first);
        EXPECT_EQ(again, Convert(c.mode, in, {441}));
    }
}

// The output does not depend on how the input is cut into blocks: history and phase carry over
// block-length changes.
TEST_F(AudioResampleTest, BlockSplitDoesNotChangeTheOutput) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    Pcm in(20000);
    for (auto& s : in) s = static_cast<int16_t>(sample(rng));
    for (uint32_t mode : {8u, 12u, 15u, 25u, 7u, 2u}) {
        uint32_t inHz = 0;
        uint32_t outHz = 0;
        ASSERT_TRUE(AudioResample_ModeRates(mode, &inHz, &outHz));
        const int tenMs = static_cast<int>(inHz / 100);
        const int maxIn = std::min<int>(kAudioResampleMaxIn, 1000 * inHz / outHz);
        const Pcm whole = Convert(mode, in, {tenMs});
        const Pcm split = Convert(mode, in, {tenMs / 3, maxIn, 1, 5, tenMs});
        ASSERT_EQ(whole.size(), split.size()) << "mode " << mode;
        EXPECT_LE(audiotest::MaxDiff(whole, split, 0, whole.size()), 1) << "mode " << mode;
    }
}

// SNR of the converter of `mode` on `in` (a 1 kHz tone at inRate) against `ref` (ffmpeg's
// resampling of it to outRate).
double ResampleSnr(const Pcm& in, const Pcm& ref, int inRate, int outRate, uint32_t mode) {
    if (in.empty() || ref.empty()) return -1.0;
    // 10 ms records, as the ports hand them over.
    AudioResampler r;
    AudioResample_Create(&r, mode);
    Pcm out;
    int16_t block[kAudioResampleMaxOut];
    size_t pos = 0;
    for (int b = 0; pos < in.size(); ++b) {
        const int n =
            std::min<int>(audiotest::BlockSamples(inRate, b), static_cast<int>(in.size() - pos));
        int32_t got = 0;
        AudioResample_Process(&r, in.data() + pos, block, n, &got);
        out.insert(out.end(), block, block + got);
        pos += static_cast<size_t>(n);
    }
    // Output k sits at input (k + 0.5) in/out - 4.5, that is reference index k + shift.
    const double shift = 0.5 - 4.5 * outRate / static_cast<double>(inRate);
    return audiotest::SnrDb(out, ref, shift, static_cast<size_t>(outRate / 10),
                            static_cast<size_t>(outRate * 19 / 10));
}

TEST_F(AudioResampleTest, SineAgainstReferenceResampler) {
    struct Case {
        int inRate;
        int outRate;
        uint32_t mode;
        double minDb;
    } cases[] = {
        {8000, 44100, 12, 30},  {11025, 44100, 14, 32}, {12000, 44100, 16, 32},
        {16000, 44100, 18, 35}, {22050, 44100, 24, 35}, {24000, 44100, 20, 35},
        {32000, 44100, 22, 42}, {48000, 44100, 8, 42},  {64000, 44100, 26, 42},
        {88200, 44100, 28, 50}, {96000, 44100, 30, 50}, {44100, 8000, 13, 42},
        {44100, 11025, 15, 55}, {44100, 12000, 17, 42}, {44100, 16000, 19, 42},
        {44100, 22050, 25, 55}, {44100, 24000, 21, 42}, {44100, 32000, 23, 42},
        {44100, 48000, 7, 42},  {44100, 64000, 27, 42}, {44100, 88200, 29, 42},
        {44100, 96000, 31, 42},
    };
    // One ffmpeg run: a tone per input rate, as is and resampled for each of its cases.
    std::vector<std::string> tones;
    std::vector<int> toneRates;
    std::vector<size_t> toneOutput;  // per tone: the tone as is
    std::vector<audiotest::PcmOutput> outputs;
    std::vector<std::pair<size_t, size_t>> caseOutputs;  // per case: input and reference
    for (const auto& c : cases) {
        const size_t tone = static_cast<size_t>(
            std::find(toneRates.begin(), toneRates.end(), c.inRate) - toneRates.begin());
        if (tone == toneRates.size()) {
            toneRates.push_back(c.inRate);
            tones.push_back("-f lavfi -i sine=frequency=1000:sample_rate=" +
                            std::to_string(c.inRate) + ":duration=2");
            toneOutput.push_back(outputs.size());
            outputs.push_back({tone, "", c.inRate, 1});
        }
        caseOutputs.emplace_back(toneOutput[tone], outputs.size());
        outputs.push_back({tone, "aresample=" + std::to_string(c.outRate), c.outRate, 1});
    }
    const std::vector<Pcm> pcms = audiotest::FfmpegPcms(tones, outputs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const double snr = ResampleSnr(pcms[caseOutputs[i].first], pcms[caseOutputs[i].second],
                                       c.inRate, c.outRate, c.mode);
        EXPECT_GE(snr, c.minDb) << c.inRate << " -> " << c.outRate;
    }
}

TEST_F(AudioResampleTest, FullScaleSquareSaturates) {
    Pcm in(4410);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 20) % 2 ? -32768 : 32767;
    for (uint32_t mode : {12u, 7u, 15u}) {
        uint32_t inHz = 0;
        AudioResample_ModeRates(mode, &inHz, nullptr);
        const Pcm out = Convert(mode, in, {static_cast<int>(inHz / 100)});
        int lo = 0;
        int hi = 0;
        for (int16_t s : out) {
            lo += s == -32768;
            hi += s == 32767;
        }
        // Cubic overshoot at the edges clips instead of wrapping to the other sign.
        EXPECT_GT(lo, 0) << mode;
        EXPECT_GT(hi, 0) << mode;
        for (size_t k = 1; k + 1 < out.size(); ++k)
            ASSERT_FALSE(out[k - 1] == 32767 && out[k] < -30000 && out[k + 1] == 32767) << mode;
    }
}

}  // namespace
}  // namespace zerivo::nerbo
