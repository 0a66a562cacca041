#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ProcessGraph.h"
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

// Output k sits at input k in/out and comes once all its input has arrived: the first block
// falls short by the filter's reach, every later one gives in/out x its length rounded down or up,
// and the shortfall stays the same from block to block, so no output is lost or made up.
TEST_F(AudioResampleTest, BlockCountsFollowTheRatio) {
    struct Case {
        uint32_t mode;
        int in;
        int maxShort;  // outputs the first block may lack
    } cases[] = {
        {1, 80, 60},   {2, 480, 30},  {8, 480, 20},  {7, 441, 60},  {12, 80, 60},  {13, 441, 20},
        {17, 441, 20}, {21, 441, 20}, {23, 441, 20}, {27, 441, 60}, {29, 441, 60}, {31, 441, 60},
        {26, 640, 20}, {28, 882, 20}, {30, 960, 20}, {14, 110, 60}, {15, 441, 20}, {25, 441, 20},
        {32, 160, 60}, {33, 320, 20}, {3, 160, 60},  {4, 480, 30},  {5, 320, 60},  {6, 480, 30},
        {9, 240, 60},  {10, 480, 30}, {16, 120, 60}, {18, 160, 60}, {19, 441, 20}, {20, 240, 60},
        {22, 320, 60}, {24, 221, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        uint32_t inHz = 0;
        uint32_t outHz = 0;
        ASSERT_TRUE(AudioResample_ModeRates(c.mode, &inHz, &outHz));
        AudioResampler r;
        ASSERT_EQ(AudioResample_Create(&r, c.mode), 0);
        const Pcm in(static_cast<size_t>(c.in), 1000);
        int16_t out[kAudioResampleMaxOut];
        int64_t total = 0;
        int64_t shortfall = -1;
        for (int64_t b = 1; b <= 40; ++b) {
            const int32_t next = AudioResample_NextOutCount(&r, c.in);
            int32_t got = -1;
            ASSERT_EQ(AudioResample_Process(&r, in.data(), out, c.in, &got), 0);
            EXPECT_EQ(got, next);
            total += got;
            const int64_t ideal = b * c.in * outHz / inHz;
            if (b == 1) {
                shortfall = ideal - total;
                EXPECT_GT(shortfall, 0);
                EXPECT_LE(shortfall, c.maxShort);
            } else {
                EXPECT_NEAR(static_cast<double>(ideal - total), static_cast<double>(shortfall), 1)
                    << "block " << b;
                const double each = static_cast<double>(c.in) * outHz / inHz;
                EXPECT_NEAR(got, each, 1.0) << "block " << b;
            }
        }
    }
    // The copy has no reach.
    AudioResampler copy;
    ASSERT_EQ(AudioResample_Create(&copy, 11), 0);
    Pcm block(333, 5);
    int16_t out[kAudioResampleMaxOut];
    int32_t got = 0;
    ASSERT_EQ(AudioResample_Process(&copy, block.data(), out, 333, &got), 0);
    EXPECT_EQ(got, 333);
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

    // Too long blocks are refused with a log line, also those whose output would not fit (past
    // the first block, 8 -> 48 kHz gives 6 outputs per input sample).
    AudioResampler up;
    ASSERT_EQ(AudioResample_Create(&up, 1), 0);
    Pcm big(1021);
    ASSERT_EQ(AudioResample_Process(&up, big.data(), out, 100, &count), 0);
    count = 99;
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
// streams) keeps to its first page, 44.1 -> 48 kHz in 10 ms blocks to its history and its 160
// phases of weights, not the whole bank; a reset over a used state then converts as a new
// converter does.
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
    for (const Case& c : {Case{kAudioResampleCopyMode, 1}, Case{7, 4}}) {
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
        // Eleven pages lie within the state (some 44 kB) from its page-aligned start.
        EXPECT_LE(ResidentPages(r.state.get(), 11 * page), c.pages);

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

// `in` at inRate through a converter of `mode` in 10 ms records, as the ports hand them over.
Pcm ConvertRecords(uint32_t mode, const Pcm& in, int inRate) {
    AudioResampler r;
    EXPECT_EQ(AudioResample_Create(&r, mode), 0);
    Pcm out;
    int16_t block[kAudioResampleMaxOut];
    size_t pos = 0;
    for (int b = 0; pos < in.size(); ++b) {
        const int n =
            std::min<int>(audiotest::BlockSamples(inRate, b), static_cast<int>(in.size() - pos));
        int32_t got = 0;
        EXPECT_EQ(AudioResample_Process(&r, in.data() + pos, block, n, &got), 0);
        out.insert(out.end(), block, block + got);
        pos += static_cast<size_t>(n);
    }
    return out;
}

// SNR of the converter of `mode` on `in` (a 1 kHz tone at inRate) against `ref` (ffmpeg's
// resampling of it to outRate).
double ResampleSnr(const Pcm& in, const Pcm& ref, int inRate, int outRate, uint32_t mode) {
    if (in.empty() || ref.empty()) return -1.0;
    const Pcm out = ConvertRecords(mode, in, inRate);
    // Output k sits at input k in/out, as the reference's output k does.
    return audiotest::SnrDb(out, ref, 0.0, static_cast<size_t>(outRate / 10),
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

// Full-band pink noise made at each rate (energy up to its Nyquist) against soxr's conversion:
// the two agree within soxr's flat passband (0.9 of the lower Nyquist; above it soxr's own
// transition begins) to 40 dB or better, so what lies above the output's Nyquist no longer folds
// back into it and the kernel's droop is undone; and the output lines up with soxr's to within a
// fraction of a sample, at every rate alike.
TEST_F(AudioResampleTest, FullBandNoiseAgainstSoxr) {
    struct Case {
        int inRate;
        int outRate;
        uint32_t mode;
    } cases[] = {
        {8000, 44100, 12},  {11025, 44100, 14}, {12000, 44100, 16}, {16000, 44100, 18},
        {22050, 44100, 24}, {24000, 44100, 20}, {32000, 44100, 22}, {48000, 44100, 8},
        {64000, 44100, 26}, {88200, 44100, 28}, {96000, 44100, 30}, {44100, 8000, 13},
        {44100, 16000, 19}, {44100, 22050, 25}, {44100, 32000, 23}, {44100, 48000, 7},
        {44100, 96000, 31}, {48000, 16000, 4},
    };
    std::vector<std::string> noises;
    std::vector<int> noiseRates;
    std::vector<audiotest::PcmOutput> outputs;
    std::vector<std::pair<size_t, size_t>> caseOutputs;  // per case: input and reference
    for (const auto& c : cases) {
        const size_t noise = static_cast<size_t>(
            std::find(noiseRates.begin(), noiseRates.end(), c.inRate) - noiseRates.begin());
        if (noise == noiseRates.size()) {
            noiseRates.push_back(c.inRate);
            noises.push_back("-f lavfi -i anoisesrc=c=pink:a=0.5:seed=7:d=2:r=" +
                             std::to_string(c.inRate));
        }
        caseOutputs.emplace_back(outputs.size(), outputs.size() + 1);
        outputs.push_back({noise, "", c.inRate, 1});
        outputs.push_back(
            {noise, "aresample=" + std::to_string(c.outRate) + ":resampler=soxr", c.outRate, 1});
    }
    const std::vector<Pcm> pcms = audiotest::FfmpegPcms(noises, outputs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.inRate << " -> " << c.outRate);
        const Pcm& in = pcms[caseOutputs[i].first];
        const Pcm& ref = pcms[caseOutputs[i].second];
        ASSERT_FALSE(in.empty());
        ASSERT_FALSE(ref.empty());
        const Pcm out = ConvertRecords(c.mode, in, c.inRate);
        const auto from = static_cast<size_t>(c.outRate / 10);
        const double lag =
            audiotest::FindShift(out, ref, from, from + static_cast<size_t>(c.outRate), 8);
        EXPECT_LT(std::abs(lag), 1.0);
        size_t count = 1;
        while (2 * count <= static_cast<size_t>(c.outRate)) count *= 2;
        const double band = 0.9 * std::min(c.inRate, c.outRate) / 2.0;
        const double snr = audiotest::BandSnrDb(out, ref, from, count, c.outRate, band);
        EXPECT_GE(snr, 40.0) << "lag " << lag;
        std::printf("%6d -> %6d Hz: %.1f dB below %.0f Hz, lag %.2f samples\n", c.inRate, c.outRate,
                    snr, band, lag);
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
