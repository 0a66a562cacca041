// The fixed-point PCM resampler: refusals, its choice of stages, tones through each conversion
// and in-place use.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/PcmResampler.h"

namespace zerivo::nerbo {
namespace {

// Drives the resampler through its state record: Init fixes the stages for a pair of rates, then
// Process turns one block at a time into output. Tone and Resample make the test signal and push
// it through a single state, so filter history carries from block to block. ToneSnrDb then
// measures how much of the result is still the expected sine. The remaining stream tests set up
// two states alike, feed them the same samples in different ways and require equal output.
std::vector<int16_t> Tone(int32_t rate, double hz, int32_t count, double amplitude = 12000) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // The cast needs an amplitude of at most 32767; the default 12000 leaves headroom for a
        // filter that overshoots.
        s[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    }
    return s;
}

// Resamples `in` in 10 ms blocks (20 ms for 22050 Hz, whose 10 ms is no whole number of
// samples); the output sized from the rates.
std::vector<int16_t> Resample(PcmResamplerState& st, int32_t inRate, int32_t outRate,
                              const std::vector<int16_t>& in) {
    // 22050 / 100 would be cut from 220.5 to 220, so that rate takes 22050 / 50 = 441 samples.
    const int32_t block = inRate % 100 == 0 ? inRate / 100 : inRate / 50;
    // Multiplying before dividing keeps the ratio exact: 441 * 16000 / 22050 = 320 outputs, where
    // outRate / inRate alone would truncate to 0.
    const int32_t outBlock = static_cast<int32_t>(static_cast<int64_t>(block) * outRate / inRate);
    std::vector<int16_t> out;
    std::vector<int16_t> buf(static_cast<size_t>(outBlock));
    // Only whole blocks are processed; a shorter tail of the input is dropped and yields no
    // output.
    for (size_t pos = 0; pos + static_cast<size_t>(block) <= in.size(); pos += block) {
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns
        // void.
        EXPECT_EQ(PcmResampler_Process(&st, buf.data(), in.data() + pos, block), 0);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

// Signal-to-residual ratio in dB of `x` against the best-fitting tone at `hz` (least squares
// over sin, cos and an offset), skipping the filters' start-up.
double ToneSnrDb(const std::vector<int16_t>& x, int32_t rate, double hz, size_t skip) {
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
    for (size_t i = skip; i < x.size(); ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        sy += s * x[i];
        cy += c * x[i];
    }
    // Solves the two normal equations by Cramer's rule for the sine weight a and the cosine weight
    // b. Amplitude and phase are both free, so the resampler's delay and gain do not count as
    // error. The tone must lie strictly between 0 and half the rate, or the sines vanish and det
    // is zero.
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det;
    const double b = (cy * ss - sy * sc) / det;
    double sig = 0, err = 0;
    for (size_t i = skip; i < x.size(); ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    // The floor keeps a perfect fit from dividing by zero. A residual with 1/10000 of the tone's
    // energy gives 40 dB.
    return 10 * std::log10(sig / std::max(err, 1e-9));
}

TEST(PcmResamplerTest, RejectsBadRatesAndUninitialisedState) {
    PcmResamplerState st;
    EXPECT_EQ(PcmResampler_Init(&st, 7999, 16000), -1);
    // A refused Init leaves the marker at 0, and Process answers -1 for such a state; a successful
    // Init sets the marker checked at the end.
    EXPECT_EQ(st.marker, 0);
    int16_t in[160] = {};
    int16_t out[160] = {};
    EXPECT_EQ(PcmResampler_Process(&st, out, in, 160), -1);
    EXPECT_EQ(PcmResampler_Init(&st, 16000, 192001), -1);
    EXPECT_EQ(PcmResampler_Init(&st, 8000, 192000), 0);
    EXPECT_EQ(st.marker, kPcmResamplerMarker);
}

TEST(PcmResamplerTest, StageChoiceTable) {
    using detail::PcmResamplerKind;
    struct Case {
        int32_t in, out;
        PcmResamplerKind kind;
        const char* coefs;
        int32_t batch;
        int32_t pre, post;
    };
    // The batch is counted at the main stage's input, after the pre-halvings: 192000 is halved
    // twice to 48000, whose 10 ms are 480 samples, and 1/3 then gives 16000. For 16000 to 96000
    // the main stage reaches 48000 and one doubling follows.
    const Case cases[] = {
        {48000, 16000, PcmResamplerKind::kDownFir, "1/3", 480, 0, 0},
        {44100, 8000, PcmResamplerKind::kIirFir, "arma4 80/441", 441, 0, 0},
        {16000, 32000, PcmResamplerKind::kUp2HighQuality, "", 160, 0, 0},
        {96000, 48000, PcmResamplerKind::kCopy, "", 480, 1, 0},
        {192000, 16000, PcmResamplerKind::kDownFir, "1/3", 480, 2, 0},
        {22050, 16000, PcmResamplerKind::kIirFir, "arma4 320/441", 441, 0, 0},
        {48000, 36000, PcmResamplerKind::kDownFir, "3/4", 480, 0, 0},
        {48000, 32000, PcmResamplerKind::kDownFir, "2/3", 480, 0, 0},
        {32000, 12000, PcmResamplerKind::kDownFir, "3/8", 320, 0, 0},
        {48000, 12000, PcmResamplerKind::kDownFir, "1/2", 480, 0, 0},
        {48000, 8000, PcmResamplerKind::kDownFir, "1/3", 480, 0, 0},
        {44100, 48000, PcmResamplerKind::kIirFir, "", 441, 0, 0},
        {16000, 96000, PcmResamplerKind::kIirFir, "", 160, 0, 1},
    };
    for (const Case& c : cases) {
        PcmResamplerState st;
        ASSERT_EQ(PcmResampler_Init(&st, c.in, c.out), 0) << c.in << "->" << c.out;
        EXPECT_EQ(detail::PcmResamplerMainKind(st), c.kind) << c.in << "->" << c.out;
        EXPECT_STREQ(detail::PcmResamplerCoefsName(st), c.coefs) << c.in << "->" << c.out;
        EXPECT_EQ(st.batchSize, c.batch) << c.in << "->" << c.out;
        EXPECT_EQ(st.preDownsamplers, c.pre) << c.in << "->" << c.out;
        EXPECT_EQ(st.postUpsamplers, c.post) << c.in << "->" << c.out;
    }
    PcmResamplerState st;
    ASSERT_EQ(PcmResampler_Init(&st, 8000, 12000), 0);
    EXPECT_TRUE(detail::PcmResamplerUsesHighQualityUp2(st));
    // The same state is set up again, so anything left from the 8000 to 12000 choice would show in
    // these checks.
    ASSERT_EQ(PcmResampler_Init(&st, 48000, 44100), 0);
    EXPECT_EQ(st.input2x, 1);
    EXPECT_FALSE(detail::PcmResamplerUsesHighQualityUp2(st));
}

TEST(PcmResamplerTest, EqualRatesCopy) {
    PcmResamplerState st;
    ASSERT_EQ(PcmResampler_Init(&st, 16000, 16000), 0);
    // 1600 samples are ten whole blocks of 160, so nothing is dropped and the streams can be
    // compared entire, without delay or gain.
    const auto in = Tone(16000, 1000, 1600);
    EXPECT_EQ(Resample(st, 16000, 16000, in), in);
}

// A tone through each kind of conversion comes out as the same tone, within the quality of a
// small fixed-point resampler.
TEST(PcmResamplerTest, ToneSurvivesConversionTable) {
    struct Case {
        int32_t in, out;
        double hz;
        double minSnrDb;
    };
    const Case cases[] = {
        {48000, 16000, 1000, 80}, {44100, 8000, 700, 50},   {16000, 32000, 1000, 80},
        {96000, 48000, 1000, 80}, {22050, 16000, 1000, 42}, {44100, 48000, 1000, 52},
        {48000, 44100, 1000, 52}, {16000, 48000, 1000, 45}, {48000, 96000, 1000, 75},
        {8000, 12000, 500, 45},   {48000, 8000, 500, 80},   {192000, 44100, 1000, 52},
    };
    for (const Case& c : cases) {
        PcmResamplerState st;
        ASSERT_EQ(PcmResampler_Init(&st, c.in, c.out), 0);
        // Half a second is a whole number of blocks at each listed rate: 11025 samples at 22050 Hz
        // are 25 blocks of 441, giving 25 * 320 = 8000 outputs, half of 16000.
        const auto out = Resample(st, c.in, c.out, Tone(c.in, c.hz, c.in / 2));
        ASSERT_EQ(out.size(), static_cast<size_t>(c.out / 2)) << c.in << "->" << c.out;
        // Skips the first 20 ms of output, 960 samples at 48000 Hz.
        const double snr = ToneSnrDb(out, c.out, c.hz, static_cast<size_t>(c.out / 50));
        EXPECT_GT(snr, c.minSnrDb) << c.in << "->" << c.out;
    }
}

TEST(PcmResamplerTest, InPlaceMatchesSeparateBuffers) {
    for (auto [in_rate, out_rate] : {std::pair{48000, 16000}, std::pair{16000, 48000},
                                     std::pair{44100, 48000}, std::pair{96000, 48000}}) {
        PcmResamplerState a, b;
        ASSERT_EQ(PcmResampler_Init(&a, in_rate, out_rate), 0);
        ASSERT_EQ(PcmResampler_Init(&b, in_rate, out_rate), 0);
        const auto tone = Tone(in_rate, 440, in_rate / 10);
        const int32_t block = in_rate / 100;
        const int32_t out_block = out_rate / 100;
        std::vector<int16_t> separate(static_cast<size_t>(out_block));
        // Holds the larger of input and output: 16000 to 48000 reads 160 samples and writes 480
        // over them.
        std::vector<int16_t> shared(static_cast<size_t>(std::max(block, out_block)));
        for (size_t pos = 0; pos + block <= tone.size(); pos += block) {
            // The previous call overwrote the input, so each block is copied in afresh.
            std::copy(tone.begin() + pos, tone.begin() + pos + block, shared.begin());
            ASSERT_EQ(PcmResampler_Process(&a, separate.data(), tone.data() + pos, block), 0);
            ASSERT_EQ(PcmResampler_Process(&b, shared.data(), shared.data(), block), 0);
            ASSERT_TRUE(std::equal(separate.begin(), separate.end(), shared.begin()))
                << in_rate << "->" << out_rate << " at " << pos;
        }
    }
}

// Halving runs eight outputs at a time where the processor allows and one at a time in short
// blocks; the stream must not depend on the block lengths. Loud noise reaches the saturation.
TEST(PcmResamplerTest, HalvingIsTheSameInShortAndLongBlocks) {
    for (auto [in_rate, out_rate] :
         {std::pair{16000, 8000}, std::pair{32000, 16000}, std::pair{48000, 12000}}) {
        SCOPED_TRACE(std::to_string(in_rate) + "->" + std::to_string(out_rate));
        std::mt19937 rng(in_rate);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        std::vector<int16_t> in(static_cast<size_t>(in_rate / 5));
        for (size_t i = 0; i < in.size(); ++i) {
            const int v = sample(rng);
            // The first half is full-scale noise; the second is divided by 64, to within -512 and
            // 511, so quiet samples follow loud ones through the same history.
            in[i] = static_cast<int16_t>(i < in.size() / 2 ? v : v / 64);
        }
        const int32_t ratio = in_rate / out_rate;
        PcmResamplerState whole, pieces;
        ASSERT_EQ(PcmResampler_Init(&whole, in_rate, out_rate), 0);
        ASSERT_EQ(PcmResampler_Init(&pieces, in_rate, out_rate), 0);
        const std::vector<int16_t> long_blocks = Resample(whole, in_rate, out_rate, in);
        std::vector<int16_t> short_blocks;
        int16_t buf[8];
        for (size_t pos = 0, k = 0; pos < long_blocks.size() * ratio; ++k) {
            // Blocks yield 2, 4, 6 and 8 outputs in turn, which is why buf holds 8. At ratio 2 one
            // round takes 8 times 5 = 40 inputs, so 3200 samples are exactly 80 rounds.
            const int32_t block = 2 * ratio * static_cast<int32_t>(1 + k % 4);
            if (pos + static_cast<size_t>(block) > in.size()) break;
            ASSERT_EQ(PcmResampler_Process(&pieces, buf, in.data() + pos, block), 0);
            short_blocks.insert(short_blocks.end(), buf, buf + block / ratio);
            pos += static_cast<size_t>(block);
        }
        short_blocks.resize(long_blocks.size());
        EXPECT_EQ(short_blocks, long_blocks);
    }
}

TEST(PcmResamplerTest, InPlaceBeyondItsCopyIsRefused) {
    PcmResamplerState st;
    ASSERT_EQ(PcmResampler_Init(&st, 16000, 16000), 0);
    std::vector<int16_t> buf(961, 7);
    // At these rates an in-place call takes at most 960 samples, 60 ms; one more is refused with
    // the buffer unchanged.
    EXPECT_EQ(PcmResampler_Process(&st, buf.data(), buf.data(), 961), -1);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int16_t v) { return v == 7; }));
    EXPECT_EQ(PcmResampler_Process(&st, buf.data(), buf.data(), 960), 0);
}

}  // namespace
}  // namespace zerivo::nerbo
